// A pull that runs out of memory at any of its stages, with vyxd's address space capped while it
// runs: the library's pull, the callbacks storing the records, the reply. Every cap gets an
// answer that says what happened, the log counts what was lost, nothing is lost silently, and
// the daemon serves the next request.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "fake_tools.h"
#include "sim_folder.h"

namespace {

const char* const kPcapDir = "/var/log/brevalon/vyx";
const int kDrops = 100000;
// A capture without metadata: the file header, then per drop a record header and the 64-byte frame.
const long long kPcapFileHeader = 24;
const long long kPcapRecord = 16 + 64;

// Where a capped pull ran out of memory, as seen from outside.
enum class Stage {
    Library,  // the library's own pull failed and kept the drops
    Before,   // before any drop left the library
    Storing,  // while the callbacks stored the records: the capture file misses some
    Render,   // after every record was stored (the capture file is whole), in the rendering
    Reply,    // after every record was stored, elsewhere in building or sending the reply
    Whole,    // no failure
};

const char* stageName(Stage stage)
{
    switch (stage) {
    case Stage::Library:
        return "library";
    case Stage::Before:
        return "before";
    case Stage::Storing:
        return "storing";
    case Stage::Render:
        return "render";
    case Stage::Reply:
        return "reply";
    case Stage::Whole:
        return "whole";
    }
    return "?";
}

// Size of the one capture file in the folder, -1 without one, and its path; the file is removed.
long long takeCapture(std::string* taken = nullptr)
{
    long long size = -1;
    if (DIR* dir = ::opendir(kPcapDir)) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const std::string path = std::string(kPcapDir) + "/" + entry->d_name;
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) {
                size = st.st_size;
                if (taken != nullptr) {
                    *taken = path;
                }
            }
            ::unlink(path.c_str());
        }
        ::closedir(dir);
    }
    return size;
}

long long pendingCount(const std::string& sim)
{
    return e2e::countLines(e2e::pendingDrops(sim));
}

bool setAddressSpace(pid_t pid, rlim_t limit)
{
    const rlimit value{limit, RLIM_INFINITY};
    return ::prlimit(pid, RLIMIT_AS, &value, nullptr) == 0;
}

class PullOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!e2e::sandboxed()) {
            GTEST_SKIP() << "run through scripts/sandbox.sh";
        }
        stage.writeChannels({{"l2", {"L2"}}});
        e2e::removeTree(kPcapDir);
        e2e::makeDirs(kPcapDir);
        const std::string frame = e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242, 64);
        for (int i = 0; i < kDrops; ++i) {
            feed += e2e::rawDrop("L2", frame, 1700000000 + i / 1000, 0, "\"ingress_port\":1") + "\n";
        }
        oneDrop = e2e::rawDrop("L2", frame, 1800000000, 0, "\"ingress_port\":1");
    }

    // One raw pull with a capture file under the cap, then the checks that hold at every cap.
    Stage pullCapped(long long headroom, std::string& note)
    {
        e2e::Process& daemon = stage.daemon();
        e2e::clearDrops(stage.vyxSim());
        stage.feedText(feed);
        takeCapture();
        stage.log().clear();
        const long long size = e2e::vmFigure(daemon.pid(), "VmSize");
        EXPECT_TRUE(setAddressSpace(daemon.pid(), static_cast<rlim_t>(size + headroom))) << std::strerror(errno);
        const e2e::Outcome reply = stage.cli({"-t", "60", "-c", "l2", "-p", "-m"}, 90000);
        EXPECT_TRUE(setAddressSpace(daemon.pid(), RLIM_INFINITY)) << std::strerror(errno);
        std::string capturePath;
        const long long capture = takeCapture(&capturePath);
        const long long pending = pendingCount(stage.vyxSim());
        const std::vector<vyx::test::LogEntry> log = stage.log().entries();

        std::ostringstream seen;
        seen << "headroom " << (headroom >> 10) << " KiB over VmSize " << (size >> 10) << " KiB: reply of "
             << reply.out.size() << " bytes, " << e2e::countLines(reply.out) << " lines, starting \""
             << reply.out.substr(0, 60) << "\"; capture " << capture << " bytes; " << pending << " drops pending";
        note = seen.str();
        SCOPED_TRACE(note + "\n" + stage.log().dump());
        EXPECT_TRUE(reply.exited && reply.status == 0) << reply.err;
        EXPECT_TRUE(daemon.running()) << daemon.err();

        const std::string lost = "Lost " + std::to_string(kDrops) + " drop records of channel l2: out of memory";
        const bool outOfMemory = reply.out == "Failed to build the reply: out of memory\n";
        const bool libraryFailed = reply.out.find("Failed to pull channel l2, status ") != std::string::npos;
        bool lostLogged = false;
        int errLines = 0;
        for (const auto& entry : log) {
            errLines += entry.priority == LOG_ERR ? 1 : 0;
            lostLogged = lostLogged || (entry.priority == LOG_ERR && entry.text.rfind(lost, 0) == 0);
        }
        const long long stored = capture >= kPcapFileHeader ? (capture - kPcapFileHeader) / kPcapRecord : 0;
        if (capture >= kPcapFileHeader) {
            EXPECT_EQ((capture - kPcapFileHeader) % kPcapRecord, 0) << "a capture that ends inside a record";
        }

        if (libraryFailed) {
            // the drops stay in the library for the next pull
            const size_t line = reply.out.rfind("Failed to pull channel l2, status ");
            const std::string failure = reply.out.substr(line, reply.out.size() - line - 1);
            EXPECT_TRUE(stage.log().contains(LOG_ERR, failure)) << failure;
            EXPECT_EQ(pending, kDrops);
            EXPECT_FALSE(lostLogged);
            EXPECT_EQ(e2e::countLines(reply.out), 3 + 3 + 1) << "the path, the table's head, the failure line";
            return Stage::Library;
        }
        if (!outOfMemory) {
            // the path's three lines, two title lines, the separator and one row per drop
            EXPECT_EQ(e2e::countLines(reply.out), 3 + 3 + kDrops) << reply.out.substr(0, 400);
            EXPECT_EQ(stored, kDrops);
            EXPECT_EQ(pending, 0);
            EXPECT_EQ(errLines, 0);
            return Stage::Whole;
        }
        EXPECT_TRUE(stage.log().contains(LOG_ERR, "failed to build the reply: out of memory"));
        // no reply names the capture: one that holds no record is gone
        EXPECT_NE(capture, kPcapFileHeader) << "an empty capture is left: " << capturePath;
        if (pending == kDrops) {
            // nothing was handed over, so nothing was lost
            EXPECT_FALSE(lostLogged);
            EXPECT_EQ(capture, -1) << capturePath;
            return Stage::Before;
        }
        // every drop the library handed over is counted as lost, once, and those in the capture
        // are counted there: the capture, the lost and the pending drops add up
        EXPECT_EQ(pending, 0);
        const std::string inFile =
            stored > 0 ? "; " + std::to_string(stored) + " of them are in " + capturePath : std::string();
        EXPECT_TRUE(stage.log().contains(LOG_ERR, lost + inFile)) << lost + inFile;
        int lostLines = 0;
        for (const auto& entry : log) {
            lostLines += entry.text.rfind("Lost ", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(lostLines, 1);
        if (stored < kDrops) {
            return Stage::Storing;
        }
        return stage.log().contains(LOG_WARNING, "to_string threw an exception") ? Stage::Render : Stage::Reply;
    }

    // The daemon, its cap lifted, answers the next pull as usual.
    void expectServing()
    {
        e2e::clearDrops(stage.vyxSim());
        stage.feed({oneDrop});
        const e2e::Outcome next = stage.cli({"-t", "60", "-c", "l2"}, 60000);
        EXPECT_TRUE(next.exited && next.status == 0) << next.err;
        // two title lines, the separator and the new drop's row
        EXPECT_EQ(e2e::countLines(next.out), 4) << next.out;
    }

    e2e::Stage stage;
    std::string feed;
    std::string oneDrop;
};

TEST_F(PullOutOfMemory, EveryStageAnswersAndCountsWhatWasLost)
{
    e2e::Process& daemon = stage.startDaemon({"-t", "60"});
    ASSERT_TRUE(daemon.running()) << daemon.err();

    std::map<Stage, int> seen;
    std::string notes;
    const bool print = std::getenv("VYX_SCAN_PRINT") != nullptr;
    auto scan = [&](long long headroom) {
        std::string note;
        const Stage stageSeen = pullCapped(headroom, note);
        notes += std::string(stageName(stageSeen)) + ": " + note + "\n";
        if (print) {
            std::fprintf(stderr, "%s: %s\n", stageName(stageSeen), note.c_str());
        }
        ++seen[stageSeen];
        EXPECT_TRUE(daemon.running()) << daemon.err();
        expectServing();
        return stageSeen;
    };

    // MiB steps from no headroom on, until the whole reply fits three times in a row. The
    // figures are the daemon's own (the library holds about 15 MiB for the records it hands
    // over, the rendered table takes about 20 MiB), measured afresh before every cap, so they
    // do not depend on the machine's load.
    const long long mib = 1LL << 20;
    long long lastLibrary = -1;
    long long firstReply = -1;
    int wholeInARow = 0;
    for (long long headroom = 0; headroom <= 64 * mib && wholeInARow < 3 && !HasFatalFailure(); headroom += mib) {
        const Stage stageSeen = scan(headroom);
        wholeInARow = stageSeen == Stage::Whole ? wholeInARow + 1 : 0;
        if (stageSeen == Stage::Library) {
            lastLibrary = headroom;
        }
        if (firstReply < 0 && (stageSeen == Stage::Render || stageSeen == Stage::Reply || stageSeen == Stage::Whole)) {
            firstReply = headroom;
        }
    }
    // Memory runs out while the records are stored only in a window of a few MiB between the
    // two: scanned again in steps of 128 KiB.
    if (lastLibrary >= 0 && firstReply > lastLibrary) {
        for (long long headroom = lastLibrary + mib / 8; headroom < firstReply; headroom += mib / 8) {
            if (headroom % mib != 0) {
                scan(headroom);
            }
        }
    }
#ifdef VYX_SUBSET_STAGES
    // The pieces around the tables are small, so a cap rarely meets them: that stage is shown in
    // process (the request handling tests).
    for (Stage want : {Stage::Library, Stage::Storing, Stage::Render, Stage::Whole}) {
        EXPECT_GT(seen[want], 0) << stageName(want) << " never seen\n" << notes;
    }
#endif
}

// Failed pulls one after another give their memory back: the daemon's size after many of them
// is its size after the first few. The caps are the first few, in MiB steps over the daemon's
// size, at which a pull of a small feed ran out of memory; the pulls take them in turns.
TEST_F(PullOutOfMemory, FailedPullsLeaveNoMemoryBehind)
{
    e2e::Process& daemon = stage.startDaemon({"-t", "60"});
    ASSERT_TRUE(daemon.running()) << daemon.err();
    const std::string frame = e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242, 64);
    std::string smallFeed;
    for (int i = 0; i < 20000; ++i) {
        smallFeed += e2e::rawDrop("L2", frame, 1700000000 + i / 1000, 0, "\"ingress_port\":1") + "\n";
    }
    auto pullCappedAt = [&](long long headroom) {
        e2e::clearDrops(stage.vyxSim());
        stage.feedText(smallFeed);
        const long long size = e2e::vmFigure(daemon.pid(), "VmSize");
        EXPECT_TRUE(setAddressSpace(daemon.pid(), static_cast<rlim_t>(size + headroom))) << std::strerror(errno);
        const e2e::Outcome reply = stage.cli({"-t", "60", "-c", "l2", "-p", "-m"}, 60000);
        EXPECT_TRUE(setAddressSpace(daemon.pid(), RLIM_INFINITY)) << std::strerror(errno);
        takeCapture();
        EXPECT_TRUE(reply.exited && reply.status == 0) << reply.err;
        EXPECT_TRUE(daemon.running()) << daemon.err();
        return reply.out == "Failed to build the reply: out of memory\n";
    };
    const long long mib = 1LL << 20;
    std::vector<long long> failing;
    for (long long headroom = mib; headroom <= 48 * mib && failing.size() < 6 && !HasFailure(); headroom += mib) {
        if (pullCappedAt(headroom)) {
            failing.push_back(headroom);
        }
    }
    ASSERT_FALSE(failing.empty()) << "no cap up to 48 MiB over the daemon's size made a pull run out of memory";

    const int kPulls = 200;
    long long sizeEarly = 0;
    long long residentEarly = 0;
    int failed = 0;
    for (int pull = 1; pull <= kPulls && !HasFailure(); ++pull) {
        failed += pullCappedAt(failing[pull % failing.size()]) ? 1 : 0;
        if (pull == 20) {
            sizeEarly = e2e::vmFigure(daemon.pid(), "VmSize");
            residentEarly = e2e::vmFigure(daemon.pid(), "VmRSS");
        }
    }
    EXPECT_GE(failed, kPulls / 2) << "the caps that failed a pull once should fail most pulls";
    const long long sizeLate = e2e::vmFigure(daemon.pid(), "VmSize");
    const long long residentLate = e2e::vmFigure(daemon.pid(), "VmRSS");
    // the allocator's own rounding may move a few pages, not a pull's worth of tables
    EXPECT_LE(sizeLate, sizeEarly + mib) << "VmSize after 20 pulls " << sizeEarly << ", after " << kPulls;
    EXPECT_LE(residentLate, residentEarly + mib) << "VmRSS after 20 pulls " << residentEarly << ", after " << kPulls;
    expectServing();
}

// The port rows of layer-1 beside a channel of many drops that is pulled after it, under a scan
// of caps as above: a reply that runs out of memory once the port rows were taken leaves the port
// change to the next pull, so every change is shown exactly once.
class LayerOneOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!e2e::sandboxed()) {
            GTEST_SKIP() << "run through scripts/sandbox.sh";
        }
        ports = std::make_unique<e2e::Ports>(1);
        ASSERT_TRUE(ports->ok());
        stage = std::make_unique<e2e::Stage>();
        stage->writeChannels({{"layer-1", {"L1"}}, {"tunnel", {"TUNNEL"}}});
        e2e::removeTree(kPcapDir);
        e2e::makeDirs(kPcapDir);
        tools = std::make_unique<vyx::test::FakeTools>(dir.path());
        const std::string frame = e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242, 64);
        for (int i = 0; i < kTunnelDrops; ++i) {
            feed += e2e::rawDrop("TUNNEL", frame, 1700000000 + i / 1000, 0, "\"ingress_port\":1") + "\n";
        }
    }
    void TearDown() override
    {
        stage.reset();
        ports.reset();
    }

    // The rows of swp1 in the replies, each as "state changes, symbol errors, FCS errors".
    static std::vector<std::string> swp1Rows(const std::string& reply)
    {
        std::vector<std::string> rows;
        std::istringstream lines(reply);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream cells(line);
            std::string number, port, state, reason, changes, symbols, fcs;
            if (cells >> number >> port >> state >> reason >> changes >> symbols >> fcs && port == "swp1") {
                rows.push_back(changes + " " + symbols + " " + fcs);
            }
        }
        return rows;
    }

    static const int kTunnelDrops = 20000;
    vyx::test::TempDir dir{"e2e-l1-memory"};
    // made before the stage, so the daemon is gone before the ports
    std::unique_ptr<e2e::Ports> ports;
    std::unique_ptr<e2e::Stage> stage;
    std::unique_ptr<vyx::test::FakeTools> tools;
    std::string feed;
};

TEST_F(LayerOneOutOfMemory, EveryCapShowsThePortChangeOnce)
{
    uint64_t changes = 4;
    tools->setOutput("swp1", {true, "", "", changes, 0, 0});
    e2e::Process& daemon = stage->startDaemon({"-t", "60"}, {"PATH=" + tools->searchPath()});
    ASSERT_TRUE(daemon.running()) << daemon.err();
    // past the first pull, which shows the unchanged ports too
    ASSERT_EQ(swp1Rows(stage->cli({"-c", "layer-1", "-a"}).out), std::vector<std::string>{"0 0 0"});

    const long long step = 512LL << 10;
    int wholeInARow = 0;
    int failed = 0;
    int leftToTheNext = 0;
    std::string notes;
    for (long long headroom = 0; headroom <= (64LL << 20) && wholeInARow < 3 && !HasFatalFailure();
         headroom += step) {
        tools->setOutput("swp1", {true, "", "", ++changes, 0, 0});
        e2e::clearDrops(stage->vyxSim());
        stage->feedText(feed);
        takeCapture();
        stage->log().clear();
        const long long size = e2e::vmFigure(daemon.pid(), "VmSize");
        EXPECT_TRUE(setAddressSpace(daemon.pid(), static_cast<rlim_t>(size + headroom))) << std::strerror(errno);
        const e2e::Outcome reply = stage->cli({"-t", "60", "-c", "layer-1", "-c", "tunnel", "-a", "-p", "-m"}, 90000);
        EXPECT_TRUE(setAddressSpace(daemon.pid(), RLIM_INFINITY)) << std::strerror(errno);
        const long long capture = takeCapture();
        const e2e::Outcome next = stage->cli({"-c", "layer-1", "-a"});

        const bool outOfMemory = reply.out == "Failed to build the reply: out of memory\n";
        const std::string note = "headroom " + std::to_string(headroom >> 10) + " KiB: reply of " +
                                 std::to_string(reply.out.size()) + " bytes" + (outOfMemory ? ", out of memory" : "") +
                                 ", capture of " + std::to_string(capture) + " bytes";
        notes += note + "\n";
        SCOPED_TRACE(note + "\n" + stage->log().dump());
        ASSERT_TRUE(daemon.running()) << daemon.err();
        std::vector<std::string> shown = swp1Rows(reply.out);
        const std::vector<std::string> later = swp1Rows(next.out);
        leftToTheNext += later.empty() ? 0 : 1;
        shown.insert(shown.end(), later.begin(), later.end());
        EXPECT_EQ(shown, std::vector<std::string>{"1 0 0"}) << "the failed pull's reply:\n"
                                                            << reply.out.substr(0, 600) << "\nthe next one:\n"
                                                            << next.out;
        // a library pull that fails for want of memory shows no port rows either
        const bool whole = !outOfMemory && reply.out.find("Failed to pull channel") == std::string::npos;
        failed += outOfMemory ? 1 : 0;
        wholeInARow = whole ? wholeInARow + 1 : 0;
    }
    // the caps that matter: the capped pull's reply did not show the change
    EXPECT_GT(leftToTheNext, 0) << notes;
    if (std::getenv("VYX_SCAN_PRINT") != nullptr) {
        std::fprintf(stderr, "%d of the replies ran out of memory\n%s", failed, notes.c_str());
    }
}

} // namespace
