// Whole pulls through the real vyxd to vyxcli writing into a file: drops per second and the
// daemon's peak memory against the size of the reply. Run through scripts/sandbox.sh.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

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
    const long long start = e2e::nowMs();
    e2e::Process client(argv, stage.environment(), "/tmp/bench-reply.txt", "/tmp/bench-reply.err");
    const e2e::Outcome end = client.wait(120000);
    f.seconds = static_cast<double>(e2e::nowMs() - start) / 1000.0;
    f.peakAfter = e2e::vmFigure(daemon.pid(), "VmHWM");
    const std::string reply = e2e::readFile("/tmp/bench-reply.txt");
    f.replyBytes = static_cast<long long>(reply.size());
    f.rows = e2e::countLines(reply) - headerLines;
    f.ok = end.exited && end.status == 0;
    stage.stopDaemon(SIGTERM);
    return f;
}

bool report(const char* name, const Figures& f, long long expectedRows, double targetRate) {
    const double rate = f.seconds > 0 ? static_cast<double>(f.rows) / f.seconds : 0;
    // What the pull added to the peak: the idle daemon (code, libraries, about 6 MB) is not
    // memory the reply costs, and alone it is three times a 2 MB reply.
    const long long added = f.peakAfter - f.peakBefore;
    const double ratio = f.replyBytes > 0 ? static_cast<double>(added) / static_cast<double>(f.replyBytes) : 0;
    std::printf("%s: %lld rows in %.3f s = %.0f per second (target %.0f: %s)\n", name, f.rows, f.seconds, rate,
                targetRate, rate >= targetRate ? "met" : "MISSED");
    std::printf("%s: reply %lld bytes, vyxd VmHWM %lld bytes before, %lld after: the pull added %lld = %.2f x the "
                "reply (target 3: %s)\n",
                name, f.replyBytes, f.peakBefore, f.peakAfter, added, ratio, ratio <= 3.0 ? "met" : "MISSED");
    if (!f.ok || f.rows != expectedRows) {
        std::printf("%s: FAILED: expected %lld rows\n", name, expectedRows);
        return false;
    }
    return true;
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
        ok = report("raw pull, 100000 drops", measure(stage, e2e::rawDropFeed(drops), {"-c", "l2"}, 3), drops,
                    100000) &&
             ok;
    }
    {
        e2e::Stage stage;
        stage.writeChannels({{"l3", {"L3"}}});
        const int flows = 10000;
        std::string feed;
        for (int i = 0; i < flows; ++i) {
            feed += "{\"group\":\"L3\",\"kind\":\"aggregate\",\"port\":1,\"src_ip\":\"10.0." + std::to_string(i / 250) +
                    "." + std::to_string(i % 250) +
                    "\",\"dst_ip\":\"10.9.9.9\",\"ip_proto\":17,\"src_port\":" + std::to_string(1024 + i) +
                    ",\"dst_port\":53,\"vlan\":10,\"ethertype\":2048,\"smac\":\"00:11:22:33:44:55\","
                    "\"dmac\":\"00:aa:bb:cc:dd:ee\",\"count\":" + std::to_string(i + 1) +
                    ",\"reason\":{\"id\":5,\"description\":\"TTL expired\",\"severity\":3,\"action\":\"Fix routing\"}}\n";
        }
        // sample window (three lines), titles and separator
        ok = report("aggregated pull, 10000 flows", measure(stage, feed, {"-c", "l3", "-a"}, 5), flows, 100000) && ok;
    }
    return ok ? 0 : 1;
}
