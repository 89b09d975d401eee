// Whole pulls through the real vyxd to vyxcli writing into a file: drops per second and the
// daemon's peak memory against the size of the reply. Run through scripts/sandbox.sh. A figure
// short of its goal is reported as MISSED; one past its limit fails the run on an idle machine.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_verdict.h"
#include "e2e_harness.h"

namespace {

struct Figures {
    bool ok = false;
    double seconds = 0;
    long long rows = 0;
    long long replyBytes = 0;
    long long peakBefore = 0;
    long long peakAfter = 0;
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
    std::vector<std::string> argv = {e2e::vyxcliPath(), "-t", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Timed with a blocking wait on a spawned client: the harness's Process polls and forks the
    // whole test, which would be counted as the pull's time.
    const e2e::Outcome end =
        e2e::runTimed(argv, stage.environment(), "/tmp/bench-reply.txt", "/tmp/bench-reply.err", f.seconds);
    f.peakAfter = e2e::vmFigure(daemon.pid(), "VmHWM");
    const std::string reply = e2e::readFile("/tmp/bench-reply.txt");
    f.replyBytes = static_cast<long long>(reply.size());
    f.rows = e2e::countLines(reply) - headerLines;
    f.ok = end.exited && end.status == 0;
    stage.stopDaemon(SIGTERM);
    return f;
}

// A figure's goal, and the limit past which the run fails; in between it is reported as
// MISSED. The rates also need the cheaper cells and the client's read loop. The memory goal is
// below what the pull holds at once: the library's records beside the cells during the pull,
// then the cells beside the rendered text until the send (each about 0.9 and 1.0 x the reply).
struct Target {
    double goal;
    double limit;
    bool higherIsBetter;

    bool within(double value, double bound) const { return higherIsBetter ? value >= bound : value <= bound; }
};
const Target kRate{150000, 40000, true};
// A second copy of the reply, as the reply once had, is past the limit.
const Target kMemory{1.6, 2.2, false};

// Prints how the figure stands; false when it fails the run.
bool judge(double value, const Target& target, const vyx::test::MachineLoad& load) {
    const bool withinLimit = target.within(value, target.limit);
    if (target.within(value, target.goal)) {
        std::printf(" (met)\n");
    } else if (withinLimit) {
        std::printf(" (MISSED, within the limit)\n");
    } else {
        std::printf(" (past the limit: %s)\n", vyx::test::verdict(false, load).c_str());
    }
    return !vyx::test::fails(withinLimit, load);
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
    if (!f.ok || f.rows != expectedRows) {
        std::printf("%s: FAILED: expected %lld rows\n", name, expectedRows);
        return false;
    }
    return ok;
}

} // namespace

int main() {
    if (!e2e::sandboxed()) {
        std::fprintf(stderr, "run through scripts/sandbox.sh\n");
        return 1;
    }
    bool ok = true;
    {
        e2e::Stage stage;
        stage.writeChannels({{"l2", {"L2"}}});
        const int drops = 100000;
        // raw table: two title lines and the separator
        ok = report("raw pull, 100000 drops", measure(stage, e2e::rawDropFeed(drops), {"-c", "l2"}, 3), drops) && ok;
    }
    {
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
