// Building and rendering a raw-event table of 100,000 typical drops: time and memory; and the
// cells of those rows alone, without the table writes.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_verdict.h"
#include "cpu_clock.h"
#include "fake_names.h"
#include "heap_meter.h"
#include "table_text.h"
#include "vyxtable.h"

namespace {

using vyx::test::threadSeconds;
using vyx::test::typicalEvents;

// The rows cycle through the 64 events of typicalEvents(), so each event is added 1562 or 1563
// times per run.
const size_t kRows = 100000;
// The time targets leave room for the neighbours of a shared build machine, whose caches and
// memory bandwidth move a best-of-five figure by up to half of its median from one run to the
// next: they catch a real slowdown, not a noisy neighbour.
const double kRowsPerSecondTarget = 180000.0;
// Measured as the heap peak while toString() runs, counted from before the table was built,
// divided by the text's size. The table's own memory is therefore inside the peak: a 30 MB peak
// for 12 MB of text gives 2.5.
const double kRenderHeapToTextTarget = 3.0;
// Thread CPU time per extract() call, averaged over the kRows calls of one run.
const double kExtractNanosecondsTarget = 2000.0;

// These results are kept across the five iterations of each benchmark and read by main() once all
// of them have run. They hold the highest rate, the highest peak-to-text ratio and peak, and the
// size of the last rendered text.
double bestRowsPerSecond = 0;
double worstHeapRatio = 0;
size_t worstRenderPeak = 0;
size_t renderedBytes = 0;
// Zero means no extraction run has finished yet, so the first finished run always replaces it.
double bestExtractNanoseconds = 0;

void BM_RawTableBuildAndRender(benchmark::State& state)
{
    // NetDB here, not the FakeNetDB of the cell tests; FakeIfNameCache still supplies the
    // interface names.
    NetDB netDb;
    vyx::test::FakeIfNameCache ifNames;
    const std::vector<VyxRawEvent> events = typicalEvents();
    size_t textBytes = 0;
    size_t tableHeap = 0;
    size_t renderPeak = 0;
    double buildSeconds = 0;
    double renderSeconds = 0;
    for (auto _ : state) {
        double cpuStart = threadSeconds();
        // Taken before the table exists, so tableHeap is everything the table holds after its
        // rows, and renderPeak includes it.
        size_t base = vyx::bench::heapInUse();
        std::string text;
        {
            // The table lives only in this block, so its destructor runs before seconds is read
            // below; text outlives it.
            VyxRawTableFormatter table(netDb, ifNames);
            for (size_t i = 0; i < kRows; ++i) {
                table.addEntry(events[i % events.size()]);
            }
            tableHeap = vyx::bench::heapInUse() - base;
            // Lowers the peak to the current use, so heapPeak() afterwards is the highest point
            // reached during toString().
            vyx::bench::resetHeapPeak();
            double built = threadSeconds();
            text = table.toString();
            renderSeconds += threadSeconds() - built;
            buildSeconds += built - cpuStart;
            renderPeak = vyx::bench::heapPeak() - base;
        }
        benchmark::DoNotOptimize(text.data());
        // Covers building, rendering and destroying the table: 0.5 s gives 200000 rows/s, which
        // meets the 180000 target.
        double seconds = threadSeconds() - cpuStart;
        textBytes = text.size();
        double rate = static_cast<double>(kRows) / seconds;
        bestRowsPerSecond = std::max(bestRowsPerSecond, rate);
        worstHeapRatio = std::max(worstHeapRatio, static_cast<double>(renderPeak) / static_cast<double>(textBytes));
        worstRenderPeak = std::max(worstRenderPeak, renderPeak);
        renderedBytes = textBytes;
    }
    // kIsRate divides the total row count by the benchmark's measured time. That gives an average,
    // while bestRowsPerSecond keeps the best single iteration.
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(kRows * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["build_ms"] = 1e3 * buildSeconds / static_cast<double>(state.iterations());
    state.counters["render_ms"] = 1e3 * renderSeconds / static_cast<double>(state.iterations());
    // These four counters come from the last iteration only, since the loop overwrites textBytes,
    // tableHeap and renderPeak.
    state.counters["text_MB"] = static_cast<double>(textBytes) / 1e6;
    state.counters["table_memory_MB"] = static_cast<double>(tableHeap) / 1e6;
    state.counters["render_peak_MB"] = static_cast<double>(renderPeak) / 1e6;
    state.counters["peak_to_text"] = static_cast<double>(renderPeak) / static_cast<double>(textBytes);
}

// Five fixed iterations give the best-of-five figure that the time targets are set against.
BENCHMARK(BM_RawTableBuildAndRender)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RawCellExtraction(benchmark::State& state)
{
    NetDB netDb;
    vyx::test::FakeIfNameCache ifNames;
    const std::vector<VyxRawEvent> events = typicalEvents();
    for (auto _ : state) {
        // a fresh one each time, as every table starts with nothing remembered
        VyxRawRowCells cells(netDb, ifNames);
        const double start = threadSeconds();
        for (size_t i = 0; i < kRows; ++i) {
            // Row numbers start at 1, as in the tables.
            cells.extract(events[i % events.size()], static_cast<int>(i + 1));
            // Reading the last column's cell after each call keeps the extraction from being
            // dropped as unused.
            benchmark::DoNotOptimize(cells.cell(VyxRawRowCells::kColumns - 1));
        }
        // For example, 0.15 s for 100000 rows is 1500 ns, within the 2000 ns target.
        const double nanoseconds = 1e9 * (threadSeconds() - start) / static_cast<double>(kRows);
        // Keeps the fastest of the runs; the zero check lets the first run set it.
        if (bestExtractNanoseconds == 0 || nanoseconds < bestExtractNanoseconds) {
            bestExtractNanoseconds = nanoseconds;
        }
    }
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(kRows * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["best_ns_per_row"] = bestExtractNanoseconds;
}

BENCHMARK(BM_RawCellExtraction)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The load is read after all runs. Through verdict() and fails(), it decides how a missed time
    // target is reported and counted.
    const vyx::test::MachineLoad load = vyx::test::machineLoad();
    const bool rateMet = bestRowsPerSecond >= kRowsPerSecondTarget;
    const bool memoryMet = worstHeapRatio <= kRenderHeapToTextTarget;
    const bool extractMet = bestExtractNanoseconds <= kExtractNanosecondsTarget;
    // memory does not depend on the neighbours, so it is judged whatever the load
    std::printf("raw table: best %.0f rows/s (target %.0f: %s); peak memory while rendering %.1f MB for %.1f MB of "
                "text, %.2f x the text (target %.1f: %s)\n",
                bestRowsPerSecond, kRowsPerSecondTarget, vyx::test::verdict(rateMet, load).c_str(),
                static_cast<double>(worstRenderPeak) / 1e6, static_cast<double>(renderedBytes) / 1e6, worstHeapRatio,
                kRenderHeapToTextTarget, memoryMet ? "met" : "MISSED");
    std::printf("raw cell extraction: best %.0f ns of thread CPU time per event (target %.0f: %s)\n",
                bestExtractNanoseconds, kExtractNanosecondsTarget, vyx::test::verdict(extractMet, load).c_str());
    // A missed memory target fails the program whatever the load. The two time targets fail only
    // as fails() decides for this load.
    const bool failed = !memoryMet || vyx::test::fails(rateMet, load) || vyx::test::fails(extractMet, load);
    return failed ? 1 : 0;
}
