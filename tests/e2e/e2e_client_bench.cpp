// vyxcli against the least a client can do: 100,000 raw drops pulled through the real vyxd,
// once by vyxcli writing into a file and once by a client here that reads every record into
// one buffer and drops it. The pull itself costs both the same, so what vyxcli adds is its
// own. Run through scripts/sandbox.sh.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_verdict.h"
#include "cpu_clock.h"
#include "e2e_harness.h"

namespace {

// Times vyxcli against a bare socket client pulling the same raw-drop feed through a running vyxd.
// main starts the daemon once, then for kRounds rounds refeeds the channel before each of two
// turns and runs the two clients in alternating order, keeping one Run per pull. A pull that does
// not complete, or a byte-count mismatch between the last two pulls, ends the benchmark with
// status 1 before any timing is printed. medians reduces each client's runs field by field, so its
// three medians need not come from the same pull; the exit status comes from fails, given the
// ratio check and the machine load.
constexpr int kDrops = 100000;
constexpr int kRounds = 7;
// vyxcli's time against the minimal client's
constexpr double kTarget = 1.15;

// The one packet the minimal client sends: a pull of channel l2 in raw form.
const char* const kRequest = "request=pull channel=l2 type=raw";
const char* const kReplyFile = "/tmp/client-bench-reply.txt";

// ok stays false until a pull has completed; bytes is the size of vyxcli's output for vyxcli and
// the sum of received bytes for the minimal client, and the two are compared in main.
struct Run {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    long pageFaults = 0;
    long long bytes = 0;
};

// User plus system CPU time; the microsecond sum may pass one million, which the division absorbs:
// 1 s 600000 us user plus 0 s 700000 us system gives 1 + 1.3 = 2.3 s.
double rusageSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Run runVyxcli(e2e::Stage& stage) {
    Run run;
    const e2e::Outcome end = e2e::runTimed({e2e::vyxcliPath(), "-t", "60", "-c", "l2"}, stage.environment(),
                                           kReplyFile, "/tmp/client-bench-reply.err", run.seconds);
    run.cpuSeconds = rusageSeconds(end.usage);
    run.pageFaults = end.usage.ru_minflt + end.usage.ru_majflt;
    run.bytes = static_cast<long long>(end.out.size());
    // A complete reply holds two title lines and a separator before one row per drop, hence kDrops
    // + 3 lines.
    run.ok = end.exited && end.status == 0 && e2e::countLines(end.out) == kDrops + 3;
    if (!run.ok) {
        std::printf("vyxcli: status %d, %lld lines: %s\n", end.status, e2e::countLines(end.out), end.err.c_str());
    }
    return run;
}

// Connects, sends the request and reads until the daemon closes, into one buffer of the size
// vyxcli's socket reads with.
Run runMinimal() {
    Run run;
    // Taken for this thread only, so the fault count below is the difference caused by this pull
    // alone.
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    const double cpuStart = vyx::test::threadSeconds();
    const long long start = e2e::nowMs();
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, e2e::Stage::kSocket, sizeof(address.sun_path) - 1);
    int size = 0;
    socklen_t length = sizeof(size);
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
    // Each recv reads into a buffer of half the receive-buffer size the kernel reports for this
    // socket.
    std::vector<char> buffer(static_cast<size_t>(size / 2));
    const size_t requestLength = std::strlen(kRequest);
    // The request must go out whole in one send; MSG_NOSIGNAL turns a closed peer into an error
    // return instead of SIGPIPE.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(fd, kRequest, requestLength, MSG_NOSIGNAL) == static_cast<ssize_t>(requestLength)) {
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            // A signal interrupting recv is not an end of the reply, so the read is retried.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero is the daemon closing the connection once the reply is complete, the only
            // successful end; an error leaves ok false.
            if (n <= 0) {
                run.ok = n == 0;
                break;
            }
            run.bytes += n;
        }
    }
    ::close(fd);
    // Wall time covers socket creation through close.
    run.seconds = static_cast<double>(e2e::nowMs() - start) / 1000.0;
    run.cpuSeconds = vyx::test::threadSeconds() - cpuStart;
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    run.pageFaults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
    return run;
}

// Takes its vector by value so sorting leaves the caller's runs in order; with kRounds = 7 it
// returns index 3, the fourth smallest, and for an even count the upper of the two middle values.
template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Medians {
    double seconds;
    double cpuSeconds;
    long pageFaults;
};

Medians medians(const std::vector<Run>& runs) {
    std::vector<double> seconds;
    std::vector<double> cpu;
    std::vector<long> faults;
    for (const Run& run : runs) {
        seconds.push_back(run.seconds);
        cpu.push_back(run.cpuSeconds);
        faults.push_back(run.pageFaults);
    }
    return {median(seconds), median(cpu), median(faults)};
}

} // namespace

int main() {
    if (!e2e::sandboxed()) {
        std::fprintf(stderr, "run through scripts/sandbox.sh\n");
        return 1;
    }
    e2e::Stage stage;
    stage.writeChannels({{"l2", {"L2"}}});
    e2e::Process& daemon = stage.startDaemon({"-t", "60"});
    if (!daemon.running()) {
        std::fprintf(stderr, "vyxd did not start: %s\n", daemon.err().c_str());
        return 1;
    }
    const std::string feed = e2e::rawDropFeed(kDrops);

    // Each pull drains the channel, so each is fed anew; the order alternates so that a drift
    // of the machine weighs on both clients alike.
    std::vector<Run> vyxcli;
    std::vector<Run> minimal;
    bool ok = true;
    // Stops after the first round in which any pull fails.
    for (int round = 0; round < kRounds && ok; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            stage.feedText(feed);
            // Rounds 0, 2, 4 and 6 run vyxcli first and rounds 1, 3 and 5 the minimal client
            // first, so over 7 rounds vyxcli leads four times.
            if ((round + turn) % 2 == 0) {
                vyxcli.push_back(runVyxcli(stage));
                ok = ok && vyxcli.back().ok;
            } else {
                minimal.push_back(runMinimal());
                ok = ok && minimal.back().ok;
            }
        }
    }
    stage.stopDaemon();
    if (!ok) {
        std::printf("client benchmark: FAILED: a pull did not complete\n");
        return 1;
    }
    // Only the last pull of each client is compared, after every pull has already been required to
    // complete.
    if (vyxcli.back().bytes != minimal.back().bytes) {
        std::printf("client benchmark: FAILED: vyxcli wrote %lld bytes, the minimal client read %lld\n",
                    vyxcli.back().bytes, minimal.back().bytes);
        return 1;
    }

    const Medians cli = medians(vyxcli);
    const Medians least = medians(minimal);
    // For example 1.10 s against 1.00 s gives 1.10, within the 1.15 target.
    const double ratio = cli.seconds / least.seconds;
    const vyx::test::MachineLoad load = vyx::test::machineLoad();
    const bool met = ratio <= kTarget;
    std::printf("client benchmark: %d raw drops, reply %lld bytes, medians of %d pulls each\n", kDrops,
                vyxcli.back().bytes, kRounds);
    std::printf("  vyxcli into a file:  %.3f s, %.3f s CPU, %ld page faults\n", cli.seconds, cli.cpuSeconds,
                cli.pageFaults);
    std::printf("  minimal client:      %.3f s, %.3f s CPU, %ld page faults\n", least.seconds, least.cpuSeconds,
                least.pageFaults);
    std::printf("  vyxcli takes %.3f x the minimal client's time (target at most %.2f: %s)\n", ratio, kTarget,
                vyx::test::verdict(met, load).c_str());
    // The exit status comes from fails, which takes the machine load into account as well as
    // whether the target was met.
    return vyx::test::fails(met, load) ? 1 : 0;
}
