// Cost of an L1 snapshot: three tool runs per port, over 32 veth ports in the sandbox.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "l1_sandbox.h"
#include "vyxchannel.h"
#include "vyxl1.h"

namespace {

// Measures how long it takes to build a layer-1 channel and fill its L1 cache, over kPorts veth
// ports that main creates and brings up before the benchmark starts. It also counts the ports the
// scan finds, and the run fails if any are missing. kPorts must be even, because main creates the
// ports in pairs.
constexpr int kPorts = 32;

void BM_SnapshotAllPorts(benchmark::State& state)
{
    double seconds = 0;
    size_t ports = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
        channel.fillL1AggEventsCache();
        // Only channel construction and the cache fill are timed; counting the ports afterwards is
        // left out.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ports += getPortIfIndexMap().size();
    }
    // With 5 iterations, 160 ports must have been seen in total.
    if (ports != static_cast<size_t>(kPorts) * state.iterations()) {
        state.SkipWithError("the ports are not all there");
        return;
    }
    state.counters["ports"] = kPorts;
    // For example, 16 seconds over 160 ports gives 100 ms per port.
    state.counters["ms_per_port"] = seconds * 1000.0 / static_cast<double>(ports);
}
BENCHMARK(BM_SnapshotAllPorts)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (!l1test::inSandbox()) {
        std::fprintf(stderr, "run through scripts/sandbox.sh: the benchmark makes veth ports\n");
        return 1;
    }
    // i takes the values 1, 3, …, 31, which creates swp1/swp2 through swp31/swp32 and brings both
    // ends of each pair up.
    for (int i = 1; i <= kPorts; i += 2) {
        const std::string a = "swp" + std::to_string(i);
        const std::string b = "swp" + std::to_string(i + 1);
        if (!l1test::addVethPair(a, b) || !l1test::setLink(a, true) || !l1test::setLink(b, true)) {
            std::fprintf(stderr, "cannot make the veth pair %s %s\n", a.c_str(), b.c_str());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
