// Whole pulls through the real vyxd to vyxcli writing into a file: drops per second, the
// daemon's CPU time and its peak memory against the size of the reply. Run through
// scripts/sandbox.sh, with "raw" or "aggregated" as the argument for one pull alone. A figure
// short of its goal is reported as MISSED; one past its limit fails the run on an idle machine.
// The memory goal is its limit. The goals hold for the subsets of PcapPlusPlus and libfort: a
// build on the installed libraries prints the figures alone (scripts/compare-real-libs.sh
// compares the two).
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_verdict.h"
#include "cpu_clock.h"
#include "e2e_harness.h"

namespace {

struct Figures {
    bool ok = false;
    double seconds = 0;
    long long rows = 0;
    long long replyBytes = 0;
    long long peakBefore = 0;
    long long peakAfter = 0;
    double cpuSeconds = 0; // the daemon's, over the pull
};

// Feeds the lines, runs one vyxcli with args into a file and measures.
Figures measure(e2e::Stage& stage, const std::string& feed, const std::vector<std::string>& args, int headerLines) {
    Figures f;
    stage.feedText(feed);
    e2e::Process& daemon = stage.startDaemon({"-t", "60"});
    if (!daemon.running()) {
        std::fprintf(stderr, "vyxd did not start: %s\n", daemon.err().c_str());
        return f;
    }
    f.peakBefore = e2e::vmFigure(daemon.pid(), "VmHWM");
    const double cpuBefore = vyx::test::processSeconds(daemon.pid());
    std::vector<std::string> argv = {e2e::vyxcliPath(), "-t", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Timed with a blocking wait on a spawned client: the harness's Process polls and forks the
    // whole test, which would be counted as the pull's time.
    const e2e::Outcome end =
        e2e::runTimed(argv, stage.environment(), "/tmp/bench-reply.txt", "/tmp/bench-reply.err", f.seconds);
    f.peakAfter = e2e::vmFigure(daemon.pid(), "VmHWM");
    // The daemon may still be freeing the reply once the client has it all: its CPU time is read
    // when it stands still.
    double cpuAfter = vyx::test::processSeconds(daemon.pid());
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double now = vyx::test::processSeconds(daemon.pid());
        const bool still = now - cpuAfter < 0.001;
        cpuAfter = now;
        if (still) {
            break;
        }
    }
    f.cpuSeconds = cpuAfter - cpuBefore;
    const std::string reply = e2e::readFile("/tmp/bench-reply.txt");
    f.replyBytes = static_cast<long long>(reply.size());
    f.rows = e2e::countLines(reply) - headerLines;
    f.ok = end.exited && end.status == 0;
    stage.stopDaemon(SIGTERM);
    return f;
}

// A figure's goal, and the limit past which the run fails; in between it is reported as
// MISSED. The rates also need the cheaper cells and the client's read loop. At its peak the
// pull holds either the library's records beside the cells (about 0.7 and 0.3 x the reply, as
// a cell that repeats the one above keeps no text) or the rendered text while the cells go.
struct Target {
    double goal;
    double limit;
    bool higherIsBetter;

    bool within(double value, double bound) const { return higherIsBetter ? value >= bound : value <= bound; }
};
const Target kRate{150000, 40000, true};
// A second copy of the reply, or cells held beside the rendered text, is past the goal.
const Target kMemory{1.6, 1.6, false};

// Prints how the figure stands; false when it fails the run.
bool judge(double value, const Target& target, const vyx::test::MachineLoad& load) {
#ifndef VYX_SUBSET_FIGURES
    (void)value;
    (void)target;
    (void)load;
    std::printf(" (not judged: the targets hold for the subsets)\n");
    return true;
#else
    const bool withinLimit = target.within(value, target.limit);
    if (target.within(value, target.goal)) {
        std::printf(" (met)\n");
    } else if (withinLimit) {
        std::printf(" (MISSED, within the limit)\n");
    } else if (target.goal == target.limit) {
        std::printf(" (%s)\n", vyx::test::verdict(false, load).c_str());
    } else {
        std::printf(" (past the limit: %s)\n", vyx::test::verdict(false, load).c_str());
    }
    return !vyx::test::fails(withinLimit, load);
#endif
}

bool report(const char* name, const Figures& f, long long expectedRows) {
    const vyx::test::MachineLoad load = vyx::test::machineLoad();
    const double rate = f.seconds > 0 ? static_cast<double>(f.rows) / f.seconds : 0;
    // What the pull added to the peak: the idle daemon (code, libraries, about 6 MB) is not
    // memory the reply costs, and alone it is three times a 2 MB reply.
    const long long added = f.peakAfter - f.peakBefore;
    const double ratio = f.replyBytes > 0 ? static_cast<double>(added) / static_cast<double>(f.replyBytes) : 1e9;
    std::printf("%s: %lld rows in %.3f s = %.0f per second, target %.0f, limit %.0f", name, f.rows, f.seconds, rate,
                kRate.goal, kRate.limit);
    bool ok = judge(rate, kRate, load);
    std::printf("%s: reply %lld bytes, vyxd VmHWM %lld bytes before, %lld after: the pull added %lld = %.2f x the "
                "reply, target %.1f, limit %.1f",
                name, f.replyBytes, f.peakBefore, f.peakAfter, added, ratio, kMemory.goal, kMemory.limit);
    ok = judge(ratio, kMemory, load) && ok;
    std::printf("%s: vyxd used %.3f s of CPU time for the pull\n", name, f.cpuSeconds);
    if (!f.ok || f.rows != expectedRows) {
        std::printf("%s: FAILED: expected %lld rows\n", name, expectedRows);
        return false;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : "";
    if (argc > 2 || (*only != '\0' && std::strcmp(only, "raw") != 0 && std::strcmp(only, "aggregated") != 0)) {
        std::fprintf(stderr, "usage: %s [raw|aggregated]\n", argv[0]);
        return 2;
    }
    if (!e2e::sandboxed()) {
        std::fprintf(stderr, "run through scripts/sandbox.sh\n");
        return 1;
    }
    bool ok = true;
    if (std::strcmp(only, "aggregated") != 0) {
        e2e::Stage stage;
        stage.writeChannels({{"l2", {"L2"}}});
        const int drops = 100000;
        // raw table: two title lines and the separator
        ok = report("raw pull, 100000 drops", measure(stage, e2e::rawDropFeed(drops), {"-c", "l2"}, 3), drops) && ok;
    }
    if (std::strcmp(only, "raw") != 0) {
        e2e::Stage stage;
        stage.writeChannels({{"l3", {"L3"}}});
        const int flows = 100000;
        std::string feed;
        feed.reserve(static_cast<size_t>(flows) * 400);
        for (int i = 0; i < flows; ++i) {
            feed += "{\"group\":\"L3\",\"kind\":\"aggregate\",\"port\":1,\"src_ip\":\"10." + std::to_string(i / 62500) +
                    "." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250) +
                    "\",\"dst_ip\":\"10.9.9.9\",\"ip_proto\":17,\"src_port\":" + std::to_string(1024 + i % 60000) +
                    ",\"dst_port\":53,\"vlan\":10,\"ethertype\":2048,\"smac\":\"00:11:22:33:44:55\","
                    "\"dmac\":\"00:aa:bb:cc:dd:ee\",\"count\":" + std::to_string(i + 1) +
                    ",\"reason\":{\"id\":5,\"description\":\"TTL expired\",\"severity\":3,\"action\":\"Fix routing\"}}\n";
        }
        // sample window (three lines), titles and separator
        ok = report("aggregated pull, 100000 flows", measure(stage, feed, {"-c", "l3", "-a"}, 5), flows) && ok;
    }
    return ok ? 0 : 1;
}
