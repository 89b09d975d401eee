// A pull whose reply no longer fits in the daemon's memory: one line says so and the log tells
// why, instead of a cut table that looks whole; the daemon goes on serving.
#include <sys/resource.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace {

TEST(ReplyOutOfMemory, APullWhoseReplyCannotBeBuiltSaysSoInOneLine)
{
    if (!e2e::sandboxed()) {
        GTEST_SKIP() << "run through scripts/sandbox.sh";
    }
    e2e::Stage stage;
    stage.writeChannels({{"l2", {"L2"}}});
    const int drops = 100000;
    const std::string frame = e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242, 64);
    std::string feed;
    for (int i = 0; i < drops; ++i) {
        feed += e2e::rawDrop("L2", frame, 1700000000 + i / 1000, 0, "\"ingress_port\":1") + "\n";
    }
    stage.feedText(feed);
    e2e::Process& daemon = stage.startDaemon({"-t", "60"});
    ASSERT_TRUE(daemon.running()) << daemon.err();

    // Room for the pull (pulls succeed from about 31 MiB on), not for the rendered table of about
    // 20 MiB beside the cells (it fits from about 37 MiB): the limit is met while the reply is
    // rendered.
    const long long headroom = 34LL << 20;
    const rlim_t limit = static_cast<rlim_t>(e2e::vmFigure(daemon.pid(), "VmSize") + headroom);
    const rlimit capped{limit, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_AS, &capped, nullptr), 0) << std::strerror(errno);

    stage.log().clear();
    const e2e::Outcome failed = stage.cli({"-t", "60", "-c", "l2"}, 60000);
    EXPECT_EQ(failed.out, "Failed to build the reply: out of memory\n") << e2e::countLines(failed.out) << " lines";
    EXPECT_TRUE(stage.log().contains(LOG_ERR, "failed to build the reply: out of memory")) << stage.log().dump();
    ASSERT_TRUE(daemon.running()) << daemon.err();

    const rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_AS, &lifted, nullptr), 0) << std::strerror(errno);
    stage.feed({e2e::rawDrop("L2", frame, 1700000000, 0, "\"ingress_port\":1")});
    const e2e::Outcome next = stage.cli({"-t", "60", "-c", "l2"}, 60000);
    EXPECT_TRUE(next.exited && next.status == 0) << next.err;
    // two title lines, the separator and the new drop's row
    EXPECT_EQ(e2e::countLines(next.out), 4) << next.out;
}

} // namespace
