// Writing 100,000 records with metadata into a capture file: time and memory.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_names.h"
#include "heap_meter.h"
#include "table_text.h"
#include "vyxpcapwriter.h"

namespace {

// CPU time of this thread: the target is per core, and other work on the machine must not count.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

const size_t kRecords = 100000;
const double kRecordsPerSecondTarget = 500000.0;

double bestRecordsPerSecond = 0;
size_t worstPeak = 0;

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

void BM_PcapWriteWithMetadata(benchmark::State& state)
{
    std::string pattern = "/tmp/vyxpcapbenchXXXXXX";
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
        size_t base = vyx::bench::heapInUse();
        vyx::bench::resetHeapPeak();
        std::string path;
        {
            VyxPcapWriter writer(ifNames, dir, false);
            for (size_t i = 0; i < kRecords; ++i) {
                writer.write(events[i % events.size()]);
            }
            path = writer.getPcapFilePath();
            peak = vyx::bench::heapPeak() - base;
        }
        worstPeak = std::max(worstPeak, peak);
        double seconds = threadSeconds() - cpuStart;
        bestRecordsPerSecond = std::max(bestRecordsPerSecond, static_cast<double>(kRecords) / seconds);
        unlink(path.c_str());
    }
    rmdir(pattern.c_str());
    state.counters["records_per_second"] =
        benchmark::Counter(static_cast<double>(kRecords * state.iterations()), benchmark::Counter::kIsRate);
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
    return bestRecordsPerSecond >= kRecordsPerSecondTarget ? 0 : 1;
}
