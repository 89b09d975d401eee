// Failures the operator must see in the reply or the exit status rather than miss: a pcap file
// cut short by a full disk, and a drop library that does not start.
#include <sys/mount.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace {

using e2e::Outcome;
using e2e::Stage;

const std::string kPcapDir = "/var/log/brevalon/vyx";

// Each test starts with an empty capture folder. The umount in TearDown runs only if a test
// actually mounted it.
class PullFailures : public testing::Test {
protected:
    void SetUp() override {
        if (!e2e::sandboxed()) {
            GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
        }
        stage = std::make_unique<Stage>();
        stage->writeChannels({{"l2", {"L2"}}});
        e2e::removeTree(kPcapDir);
        e2e::makeDirs(kPcapDir);
    }
    void TearDown() override {
        // The stage is released before the unmount, so whatever it ran is gone and does not keep
        // the tmpfs busy.
        stage.reset();
        if (mounted) {
            ::umount(kPcapDir.c_str());
        }
    }

    std::unique_ptr<Stage> stage;
    bool mounted = false;
};

TEST_F(PullFailures, FullDiskEndsTheReplyWithTheIncompletePcapFileAndKeepsTheRows) {
    // A 64 KiB tmpfs over the capture folder. 200 drops with 1000-byte payloads fill it, so a pcap
    // write fails with ENOSPC.
    ASSERT_EQ(::mount("tmpfs", kPcapDir.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    mounted = true;
    const int drops = 200;
    std::vector<std::string> lines;
    for (int i = 0; i < drops; ++i) {
        lines.push_back(e2e::rawDrop("L2", e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242, 1000), 1700000000 + i, 0,
                                     "\"ingress_port\":1"));
    }
    stage->feed(lines);
    stage->startDaemon();

    const Outcome o = stage->cli({"-c", "l2", "-p", "-m"});
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0) << o.err;
    std::smatch m;
    // The reply opens with a blank line, the path line and another blank line. The captured path
    // is then used to build the expected messages.
    ASSERT_TRUE(std::regex_search(o.out, m, std::regex("^\nPCAP file path : (/var/log/brevalon/vyx/[^\n]+)\n\n")))
        << o.out.substr(0, 200);
    const std::string path = m[1];
    const std::string last = "PCAP file " + path + " is incomplete: " + std::strerror(ENOSPC) + "\n";
    ASSERT_GE(o.out.size(), last.size());
    // The reply's last line names the cut file and the reason.
    EXPECT_EQ(o.out.substr(o.out.size() - last.size()), last);
    // the path line between blank lines, three title lines, every row, the closing line
    EXPECT_EQ(e2e::countLines(o.out), 3 + 3 + drops + 1) << "every row is still sent";

    int errors = 0;
    for (const vyx::test::LogEntry& entry : stage->log().entries()) {
        errors += entry.priority == LOG_ERR ? 1 : 0;
    }
    // The full disk yields exactly one ERR entry, the write failure checked next.
    EXPECT_EQ(errors, 1) << stage->log().dump();
    EXPECT_TRUE(stage->log().contains(LOG_ERR, "Failed to write pcap file " + path + ": " + std::strerror(ENOSPC)))
        << stage->log().dump();
}

TEST_F(PullFailures, LibraryThatDoesNotStartEndsTheDaemonBeforeItIsReady) {
    // vyx_init is made to return status 3. The daemon must exit with status 1 before writing its
    // ready file and without creating any channel.
    stage->failVyx("vyx_init 3\n");
    e2e::Process& daemon = stage->startDaemon({}, {}, false);
    const Outcome end = daemon.wait(5000);
    ASSERT_TRUE(end.ended);
    ASSERT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.status, 1);
    EXPECT_FALSE(e2e::fileExists(Stage::kReadyFile));
    EXPECT_TRUE(stage->log().contains(LOG_ERR, "exception: Failed to initialize VYX library, status 3"))
        << stage->log().dump();
    for (const std::string& call : stage->vyxTrace()) {
        EXPECT_EQ(call.find("vyx_user_channel_create"), std::string::npos) << "no channel without the library";
    }
}

} // namespace
