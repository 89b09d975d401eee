// Building and rendering a raw-event table of 100,000 typical drops: time and memory.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_names.h"
#include "heap_meter.h"
#include "table_text.h"
#include "vyxtable.h"

namespace {

// CPU time of this thread: the target is per core, and other work on the machine must not count.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

const size_t kRows = 100000;
const double kRowsPerSecondTarget = 250000.0;
const double kRenderHeapToTextTarget = 3.0;

double bestRowsPerSecond = 0;
double worstHeapRatio = 0;
size_t worstRenderPeak = 0;
size_t renderedBytes = 0;

// 64-byte TCP frames behind a VLAN tag, with reason texts that wrap onto two lines.
std::vector<VyxRawEvent> typicalEvents()
{
    std::vector<VyxRawEvent> events;
    for (uint8_t i = 0; i < 64; ++i) {
        VyxRawEvent e;
        e.dropGroup = (i % 4 == 0) ? VYX_DROP_REASON_GROUP_BUFFER_E : VYX_DROP_REASON_GROUP_L2_E;
        e.ingressPort = 1u + i % 32;
        e.egressPort = 33u + i % 32;
        e.timestamp = {1700000000 + i, 1000000L * i};
        e.reason.severity = VYX_SEVERITY_WARN_E;
        e.reason.description = "Source MAC is multicast";
        e.reason.recommendedAction = "Bad packet was received from the peer";
        e.packet = vyx::test::ipv4Frame({0x00, 0x1a, 0x2b, 0x3c, 0x4d, i}, {0x02, 0x00, 0x00, 0xaa, 0xbb, i},
                                        100 + i, {10, 0, i, 1}, {192, 168, 100, i}, 6,
                                        static_cast<uint16_t>(1024 + i), 22, 64);
        events.push_back(e);
    }
    return events;
}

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
