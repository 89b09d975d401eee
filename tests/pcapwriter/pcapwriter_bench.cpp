// Writing 100,000 records with metadata into a capture file: time and memory.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cpu_clock.h"
#include "fake_names.h"
#include "heap_meter.h"
#include "table_text.h"
#include "vyxpcapwriter.h"

namespace {

using vyx::test::threadSeconds;
using vyx::test::typicalEvents;

// Records written in each timed iteration; the target decides the process exit code in main.
const size_t kRecords = 100000;
const double kRecordsPerSecondTarget = 500000.0;

// Globals, because main reads them after the benchmark runs: the best rate over all iterations and
// the largest heap growth.
double bestRecordsPerSecond = 0;
size_t worstPeak = 0;

void BM_PcapWriteWithMetadata(benchmark::State& state)
{
    std::string pattern = "/tmp/vyxpcapbenchXXXXXX";
    // mkdtemp rewrites the X's through data(), so pattern then holds the actual directory name.
    if (mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("cannot make a temporary directory");
        return;
    }
    const std::string dir = pattern + "/";
    vyx::test::FakeIfNameCache ifNames;
    const std::vector<VyxRawEvent> events = typicalEvents();
    size_t peak = 0;
    for (auto _ : state) {
        double cpuStart = threadSeconds();
        // Taking the heap in use and resetting the peak makes peak measure only this writer's
        // growth.
        size_t base = vyx::bench::heapInUse();
        vyx::bench::resetHeapPeak();
        std::string path;
        {
            VyxPcapWriter writer(ifNames, dir, false);
            for (size_t i = 0; i < kRecords; ++i) {
                // Events are reused in rotation through the modulo.
                writer.write(events[i % events.size()]);
            }
            path = writer.getPcapFilePath();
            // Read inside the block, before the writer's destructor frees its memory.
            peak = vyx::bench::heapPeak() - base;
        }
        worstPeak = std::max(worstPeak, peak);
        double seconds = threadSeconds() - cpuStart;
        // For example, 100000 records in 0.2 thread seconds gives 500000 records/s, which just
        // meets the target.
        bestRecordsPerSecond = std::max(bestRecordsPerSecond, static_cast<double>(kRecords) / seconds);
        unlink(path.c_str());
    }
    rmdir(pattern.c_str());
    state.counters["records_per_second"] =
        benchmark::Counter(static_cast<double>(kRecords * state.iterations()), benchmark::Counter::kIsRate);
    // Reports the last iteration's peak; the printed summary uses worstPeak instead.
    state.counters["peak_memory_KB"] = static_cast<double>(peak) / 1e3;
}

BENCHMARK(BM_PcapWriteWithMetadata)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("pcap writer: best %.0f records/s (target %.0f); peak memory while writing %.1f KB\n",
                bestRecordsPerSecond, kRecordsPerSecondTarget, static_cast<double>(worstPeak) / 1e3);
    // A best rate below the target makes the program exit with 1.
    return bestRecordsPerSecond >= kRecordsPerSecondTarget ? 0 : 1;
}
