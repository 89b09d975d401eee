// Building and rendering a raw-event table of 100,000 typical drops: time and memory.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cpu_clock.h"
#include "fake_names.h"
#include "heap_meter.h"
#include "table_text.h"
#include "vyxtable.h"

namespace {

using vyx::test::threadSeconds;
using vyx::test::typicalEvents;

const size_t kRows = 100000;
const double kRowsPerSecondTarget = 250000.0;
const double kRenderHeapToTextTarget = 3.0;

double bestRowsPerSecond = 0;
double worstHeapRatio = 0;
size_t worstRenderPeak = 0;
size_t renderedBytes = 0;

void BM_RawTableBuildAndRender(benchmark::State& state)
{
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
        size_t base = vyx::bench::heapInUse();
        std::string text;
        {
            VyxRawTableFormatter table(netDb, ifNames);
            for (size_t i = 0; i < kRows; ++i) {
                table.addEntry(events[i % events.size()]);
            }
            tableHeap = vyx::bench::heapInUse() - base;
            vyx::bench::resetHeapPeak();
            double built = threadSeconds();
            text = table.toString();
            renderSeconds += threadSeconds() - built;
            buildSeconds += built - cpuStart;
            renderPeak = vyx::bench::heapPeak() - base;
        }
        benchmark::DoNotOptimize(text.data());
        double seconds = threadSeconds() - cpuStart;
        textBytes = text.size();
        double rate = static_cast<double>(kRows) / seconds;
        bestRowsPerSecond = std::max(bestRowsPerSecond, rate);
        worstHeapRatio = std::max(worstHeapRatio, static_cast<double>(renderPeak) / static_cast<double>(textBytes));
        worstRenderPeak = std::max(worstRenderPeak, renderPeak);
        renderedBytes = textBytes;
    }
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(kRows * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["build_ms"] = 1e3 * buildSeconds / static_cast<double>(state.iterations());
    state.counters["render_ms"] = 1e3 * renderSeconds / static_cast<double>(state.iterations());
    state.counters["text_MB"] = static_cast<double>(textBytes) / 1e6;
    state.counters["table_memory_MB"] = static_cast<double>(tableHeap) / 1e6;
    state.counters["render_peak_MB"] = static_cast<double>(renderPeak) / 1e6;
    state.counters["peak_to_text"] = static_cast<double>(renderPeak) / static_cast<double>(textBytes);
}

BENCHMARK(BM_RawTableBuildAndRender)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("raw table: best %.0f rows/s (target %.0f); peak memory while rendering %.1f MB for %.1f MB of text, "
                "%.2f x the text (target %.1f)\n",
                bestRowsPerSecond, kRowsPerSecondTarget, static_cast<double>(worstRenderPeak) / 1e6,
                static_cast<double>(renderedBytes) / 1e6, worstHeapRatio, kRenderHeapToTextTarget);
    return bestRowsPerSecond >= kRowsPerSecondTarget && worstHeapRatio <= kRenderHeapToTextTarget ? 0 : 1;
}
