// The ready file and the time-outs at the edges of vyxd and vyxcli, seen from outside.
#include <poll.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "usockseqpacket.h"

namespace {

using e2e::Outcome;
using e2e::Stage;

class Edges : public testing::Test {
protected:
    void SetUp() override {
        if (!e2e::sandboxed()) {
            GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
        }
        stage = std::make_unique<Stage>();
        stage->writeChannels({{"l2", {"L2"}}});
    }

    // Starts vyxd without waiting for its ready file (which may be a planted link) and waits
    // instead for one answered request: the loop runs, so the ready file step is over.
    Outcome startAndAsk() {
        stage->startDaemon({}, {}, false);
        const long long end = e2e::nowMs() + 10000;
        while (!e2e::fileExists(Stage::kSocket) && e2e::nowMs() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return stage->cli({"-g", "x"});
    }

    std::unique_ptr<Stage> stage;
};

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST_F(Edges, ReadyFileIsMadeAnewAndNothingPlantedAtItsPathIsFollowed) {
    // Outside the sticky /tmp, so that the kernel's protected_regular would not stop the
    // daemon either: only the daemon's own care keeps the file whole.
    const std::string victim = "/var/log/someone-elses-file";
    const std::string missing = "/var/log/made-through-a-link";
    const std::string content = "belongs to another user\n";
    struct Row {
        const char* reason;
        std::string linkTo;
    };
    const std::vector<Row> rows = {
        {"a link to a file owned by another user", victim},
        {"a link to nothing, which a create would make", missing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reason) + ": " + Stage::kReadyFile + " -> " + row.linkTo);
        ::unlink(victim.c_str());
        ::unlink(missing.c_str());
        e2e::writeFile(victim, content);
        ASSERT_EQ(::chown(victim.c_str(), 65534, 65534), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0) << std::strerror(errno);
        // made by root: a link that protected_symlinks would let root follow
        ASSERT_EQ(::symlink(row.linkTo.c_str(), Stage::kReadyFile), 0) << std::strerror(errno);
        stage->log().clear();

        const Outcome asked = startAndAsk();
        EXPECT_EQ(asked.status, 0) << asked.err;

        struct stat status;
        ASSERT_EQ(::stat(victim.c_str(), &status), 0);
        EXPECT_EQ(e2e::readFile(victim), content);
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(::stat(missing.c_str(), &status), -1) << missing << " was created through the link";
        ASSERT_EQ(::lstat(Stage::kReadyFile, &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode)) << "mode " << std::oct << status.st_mode;
        EXPECT_EQ(status.st_size, 0);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_mode & 0777, 0644 & ~currentUmask());
        for (const vyx::test::LogEntry& entry : stage->log().entries()) {
            EXPECT_GT(entry.priority, LOG_ERR) << entry.text;
        }
        EXPECT_EQ(stage->stopDaemon().status, 0);
    }
    ::unlink(victim.c_str());
}

TEST_F(Edges, ReadyFileThatCannotBeMadeIsLoggedAndTheDaemonServes) {
    // a folder with something in it: neither removed nor replaced
    e2e::makeDirs(std::string(Stage::kReadyFile) + "/inside");
    const Outcome asked = startAndAsk();
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_NE(asked.out.find("\"l2\""), std::string::npos) << asked.out;
    EXPECT_TRUE(stage->log().contains(LOG_ERR, std::string("Failed to create ") + Stage::kReadyFile + ": " +
                                                   std::strerror(EISDIR)))
        << stage->log().dump();
    EXPECT_EQ(stage->stopDaemon().status, 0);
    e2e::removeTree(Stage::kReadyFile);
}

TEST_F(Edges, NegativeDaemonTimeoutSendsAWholeReplyWithoutLimit) {
    const int drops = 20000;
    stage->feedText(e2e::rawDropFeed(drops));
    stage->startDaemon({"-t", "-1"});
    const Outcome pulled = stage->cli({"-c", "l2"});
    EXPECT_EQ(pulled.status, 0) << pulled.err;
    // two title lines and the separator, then one row per drop
    EXPECT_EQ(e2e::countLines(pulled.out), drops + 3) << pulled.out.size() << " bytes arrived";
    EXPECT_FALSE(stage->log().contains(LOG_NOTICE, "send(): client connection timeout")) << stage->log().dump();
    EXPECT_EQ(stage->stopDaemon().status, 0);
}

TEST_F(Edges, NegativeClientTimeoutWaitsForABusyDaemon) {
    stage->feedText(e2e::rawDropFeed(20000));
    stage->startDaemon({"-t", "2"});
    // A client that asks for a large reply and never reads keeps the daemon in its send for
    // two seconds; two more connections fill the listener's queue behind it.
    USockSeqPacket stalled;
    stalled.connect(Stage::kSocket);
    ASSERT_TRUE(stalled.send("request=pull channel=l2 type=raw"));
    pollfd first = {stalled.getFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&first, 1, 10000), 1) << "the reply never started";
    USockSeqPacket queued1;
    queued1.connect(Stage::kSocket);
    USockSeqPacket queued2;
    queued2.connect(Stage::kSocket);

    const long long start = e2e::nowMs();
    const Outcome asked = stage->cli({"-t", "-1", "-g", "x"});
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_NE(asked.out.find("\"l2\""), std::string::npos) << asked.out;
    EXPECT_EQ(asked.err, "");
    // it waited for its turn rather than giving up at once
    EXPECT_GE(e2e::nowMs() - start, 500);
    EXPECT_EQ(stage->stopDaemon().status, 0);
}

} // namespace
