// Records per second of one pull of 100,000 pending raw drops (64-byte packets) of one group.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

#include "cpu_clock.h"
#include "vyx_test_util.h"

namespace {

using vyx::test::Delivery;
using vyx::test::deliverySink;
using vyx::test::Session;
using vyx::test::SimFolder;
using vyx::test::SimTrace;
using vyx::test::threadSeconds;

// Lines per feed, and the records each pull must deliver.
constexpr int kDrops = 100000;
// Set when a pull missed its target, so the run fails under CTest too.
bool g_failed = false;

// Builds kDrops L2 lines sharing one 64-byte packet whose byte i is (i * 37) & 0xff as two hex
// digits; ports cycle 0 to 63 and nsec is the line index.
std::string makeFeed()
{
    std::string packet;
    for (int i = 0; i < 64; ++i) {
        // Two hex digits and the terminating NUL.
        char b[3];
        std::snprintf(b, sizeof(b), "%02x", (i * 37) & 0xff);
        packet += b;
    }
    std::string feed;
    // About 260 characters reserved per line, so appending does not reallocate over and over.
    feed.reserve(static_cast<size_t>(kDrops) * 260);
    for (int i = 0; i < kDrops; ++i) {
        feed += R"({"group":"L2","packet":")" + packet + R"(","ingress_port":)" + std::to_string(i % 64) +
                R"(,"timestamp":{"sec":1700000000,"nsec":)" + std::to_string(i) +
                R"(},"reason":{"id":7,"description":"VLAN tag mismatch","severity":2,"action":"Check VLAN"}})" "\n";
    }
    return feed;
}

// Each iteration rewrites the feed untimed, then times one pull and checks that it delivered all
// kDrops records.
void BM_PullRawDrops(benchmark::State& state)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    const std::string feed = makeFeed();
    Session session;
    uint32_t channel = session.channel();
    if (!session.bind(VYX_DROP_REASON_GROUP_L2_E, channel)) {
        g_failed = true;
        state.SkipWithError("cannot bind L2");
        return;
    }
    uint64_t delivered = 0;
    uint64_t checksum = 0;
    deliverySink() = [&](const Delivery& d) {
        delivered += d.count;
        // touch every record as a consumer would: the packet's first byte
        for (uint32_t i = 0; i < d.count; ++i) {
            const uint8_t* rec = d.records + static_cast<size_t>(i) * sizeof(vyx_L2_drop_raw_info);
            const uint8_t* pkt = nullptr;
            // Reads a pointer from the first bytes of each record and adds its first byte to
            // checksum, which DoNotOptimize keeps alive.
            std::memcpy(&pkt, rec, sizeof(pkt));
            checksum += pkt[0];
        }
    };
    double slowest = 0;
    for (auto _ : state) {
        // Rewriting the feed is left out of the timed part.
        state.PauseTiming();
        sim.write("drops.jsonl", feed);
        delivered = 0;
        state.ResumeTiming();
        // one core's time: the CPU time of this thread, whatever else the machine is running
        double start = threadSeconds();
        vyx_status status = vyx_user_channel_pull(channel);
        // The largest thread CPU time of any single pull.
        slowest = std::max(slowest, threadSeconds() - start);
        // A failed pull or a short count sets g_failed and ends the benchmark.
        if (status != VYX_STATUS_SUCCESS_E || delivered != kDrops) {
            g_failed = true;
            state.SkipWithError("pull did not deliver every drop");
            return;
        }
    }
    benchmark::DoNotOptimize(checksum);
    // kIsRate divides by elapsed time; with UseRealTime that is the wall time of the timed parts.
    state.counters["records_per_second"] =
        benchmark::Counter(static_cast<double>(kDrops) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["slowest_pull_cpu_s"] = slowest;
    // The limit is 1 s of CPU per pull, checked against the slowest one.
    if (slowest > 1.0) {
        g_failed = true;
        state.SkipWithError("a pull of 100,000 drops took more than 1 second of CPU time");
    }
}

// Five fixed iterations, reported in milliseconds of real time.
BENCHMARK(BM_PullRawDrops)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Exit status 1 when any check in the benchmark set g_failed.
    return g_failed ? 1 : 0;
}
