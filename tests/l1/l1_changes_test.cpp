// Change reporting between snapshots, with ethtool and ip replaced on the search path by
// scripts that print prepared outputs; the ports themselves are veth ports in the sandbox.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_tools.h"
#include "l1_sandbox.h"
#include "log_capture.h"
#include "test_files.h"
#include "vyxchannel.h"
#include "vyxl1.h"
#include "vyxtoolrun.h"

namespace {

using vyx::test::PortOutput;
using Output = vyx::test::FakeTools::Output;

// Folder of the fake tools; SetUp empties and remakes it for every test, and hideEthtool moves the
// fake ethtool between it and its away subfolder.
const std::string kFakeDir = "/tmp/vyx-fake-tools";

// Kernel index of an interface by name; if_nametoindex gives 0 when no such interface exists, so a
// missing port compares as index 0.
int indexOf(const std::string& name)
{
    return static_cast<int>(if_nametoindex(name.c_str()));
}

// Each test starts with a veth pair swp1 and swp2, the fake ethtool and ip first on PATH, swp2
// given a fixed up reading and firstL1Pull cleared; TearDown puts PATH and toolRunsStopped back
// and removes swp1 and any swp3.
class FakeToolsTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(l1test::inSandbox()) << "run through scripts/sandbox.sh";
        ASSERT_TRUE(l1test::addVethPair("swp1", "swp2"));
        // hang files of an earlier test must not carry over
        vyx::test::removeTree(kFakeDir);
        mkdir(kFakeDir.c_str(), 0755);
        tools = std::make_unique<vyx::test::FakeTools>(kFakeDir);
        const char* path = std::getenv("PATH");
        // An unset PATH is saved as empty, so TearDown and hideEthtool always have a string to
        // restore.
        savedPath = path ? path : "";
        setenv("PATH", tools->searchPath().c_str(), 1);
        // swp2 gets a steady reading here, so only swp1, which each test sets itself, can change
        // between snapshots.
        setOutput("swp2", {true, "", "", 3, 0, 0});
        // firstL1Pull is shared global state; a test that sets it must not carry it into the next
        // one.
        firstL1Pull = false;
    }
    void TearDown() override
    {
        // A test may leave tool runs stopped for shutdown; clearing it keeps later tests from
        // failing every run.
        toolRunsStopped = false;
        setenv("PATH", savedPath.c_str(), 1);
        // Results unchecked: swp3 exists only in some tests.
        l1test::deleteLink("swp1");
        l1test::deleteLink("swp3");
    }

    std::vector<VyxAggregatedEvent> pull(VyxChannel& channel)
    {
        std::vector<VyxAggregatedEvent> events;
        // The sink is called once per reported port; events keep the order in which the channel
        // hands them out.
        channel.pullL1Aggregated([&events](const VyxAggregatedEvent& event) { events.push_back(event); });
        return events;
    }

    void setOutput(const std::string& port, const PortOutput& out) { tools->setOutput(port, out); }

    // Takes ethtool off the search path (the real one included) or puts it back.
    void hideEthtool(bool hide)
    {
        const std::string stand = kFakeDir + "/ethtool";
        const std::string away = kFakeDir + "/away/ethtool";
        mkdir((kFakeDir + "/away").c_str(), 0755);
        // ASSERT_EQ in a void helper ends only the helper on failure, not the calling test.
        ASSERT_EQ(rename(hide ? stand.c_str() : away.c_str(), hide ? away.c_str() : stand.c_str()), 0);
        // While hidden, the path is the fake folder with /usr/bin and /bin only, leaving the saved
        // path out; shown again, the saved path follows the fake folder.
        setenv("PATH", (kFakeDir + ":" + (hide ? "/usr/bin:/bin" : savedPath)).c_str(), 1);
    }

    std::unique_ptr<vyx::test::FakeTools> tools;
    std::string savedPath;
};

// One before-and-after case of the change test; the three counts are checked only when reported is
// true.
struct ChangeRow {
    std::string why;
    PortOutput before;
    PortOutput after;
    bool reported;
    // when reported: the figures handed to the sink
    uint64_t stateChanges;
    uint64_t symbolErrors;
    uint64_t fcsErrors;
};

TEST_F(FakeToolsTest, ChangedPortsAreReportedWithTheirDifferences)
{
    // As these rows expect: when the state-change counter rises, the error counters are reported
    // as their current totals (4 to 6 gives 2, with 7 and 12); when it stays, each counter is its
    // difference (5 to 7 gives 2); a counter that drops is taken as reset and reported as its new
    // value (6 to 4 gives 4), so no figure goes negative.
    const std::vector<ChangeRow> rows{
        {"state changes 4 to 6 and symbol errors 5 to 7: the error counters are the current totals",
         {false, "", "", 4, 5, 10}, {true, "", "", 6, 7, 12}, true, 2, 7, 12},
        {"state changes stay at 4, symbol errors 5 to 7: every counter is a difference",
         {true, "", "", 4, 5, 10}, {true, "", "", 4, 7, 11}, true, 0, 2, 1},
        {"only the down reason changes: reported, with zero differences",
         {false, "Cable issue", "Unplugged", 4, 5, 10}, {false, "Remote fault", "Unplugged", 4, 5, 10}, true, 0, 0, 0},
        {"only the description changes",
         {false, "Cable issue", "Unplugged", 4, 5, 10}, {false, "Cable issue", "Bad cable", 4, 5, 10}, true, 0, 0, 0},
        {"only the state changes, counters still",
         {false, "", "", 4, 5, 10}, {true, "", "", 4, 5, 10}, true, 0, 0, 0},
        {"symbol errors drop 7 to 5: the counter was reset, and its total since is shown",
         {true, "", "", 4, 7, 10}, {true, "", "", 4, 5, 10}, true, 0, 5, 0},
        {"state changes drop 6 to 4: that counter starts anew, the others are differences",
         {true, "", "", 6, 5, 10}, {true, "", "", 4, 6, 10}, true, 4, 1, 0},
        {"every counter reset to 0: reported, with nothing negative",
         {true, "", "", 2, 5, 10}, {true, "", "", 0, 0, 0}, true, 0, 0, 0},
        {"every counter reset and counting again", {true, "", "", 6, 5, 10}, {false, "", "", 1, 2, 3}, true, 1, 2,
         3},
        {"a state-change counter beyond 32 bits",
         {true, "", "", 5000000000, 1, 1}, {false, "", "", 5000000003, 2, 2}, true, 3, 2, 2},
        {"nothing moves", {true, "", "", 4, 5, 10}, {true, "", "", 4, 5, 10}, false, 0, 0, 0},
    };
    const auto swp1 = static_cast<uint32_t>(indexOf("swp1"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        setOutput("swp1", row.before);
        // A fresh channel per row, filled from the before output, so each row compares exactly one
        // pair of snapshots.
        VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
        channel.fillL1AggEventsCache();
        setOutput("swp1", row.after);

        const auto events = pull(channel);
        // swp2's output never changes, so at most swp1 can be reported.
        ASSERT_EQ(events.size(), row.reported ? 1u : 0u) << "only swp1 changed";
        if (row.reported) {
            const auto& event = events[0];
            EXPECT_EQ(event.type, AggEventType::L1);
            EXPECT_EQ(event.port, swp1);
            EXPECT_EQ(event.portUp, row.after.up);
            // An empty down reason is expected to show as N/A in both the reason and the
            // description field.
            EXPECT_EQ(event.downReason, row.after.reason.empty() ? "N/A" : row.after.reason);
            EXPECT_EQ(event.downDescription, row.after.reason.empty() ? "N/A" : row.after.description);
            EXPECT_EQ(event.stateChangeCount, row.stateChanges);
            EXPECT_EQ(event.symbolErrorCount, row.symbolErrors);
            EXPECT_EQ(event.fcsErrorCount, row.fcsErrors);
        }
        // the cache now holds the snapshot itself, not the differences
        EXPECT_TRUE(pull(channel).empty());
    }
}

TEST_F(FakeToolsTest, FirstPullReportsUnchangedPortsAsCachedWithZeroCounts)
{
    setOutput("swp1", {false, "Cable issue", "Unplugged", 4, 5, 10});
    VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    channel.fillL1AggEventsCache();
    // Set after the fill, so it acts only on the pull: every cached port is reported, here swp1
    // and swp2, in an order this test does not rely on.
    firstL1Pull = true;

    const auto events = pull(channel);
    ASSERT_EQ(events.size(), 2u);
    // Picks swp1's event whichever of the two comes first.
    const auto& swp1 = events[0].port == static_cast<uint32_t>(indexOf("swp1")) ? events[0] : events[1];
    EXPECT_FALSE(swp1.portUp);
    EXPECT_EQ(swp1.downReason, "Cable issue");
    EXPECT_EQ(swp1.downDescription, "Unplugged");
    EXPECT_EQ(swp1.stateChangeCount, 0u);
    EXPECT_EQ(swp1.symbolErrorCount, 0u);
    EXPECT_EQ(swp1.fcsErrorCount, 0u);
    // A pull that completes clears the flag.
    EXPECT_FALSE(firstL1Pull);

    // the zeros were only in the report: the counters still compare against 4, 5, 10
    setOutput("swp1", {false, "Cable issue", "Unplugged", 4, 6, 10});
    // 6 against the cached 5 gives 1: the zeros of the first pull never replaced the cached
    // figures.
    const auto next = pull(channel);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].symbolErrorCount, 1u);
}

TEST_F(FakeToolsTest, PortFirstSeenAfterTheChannelWasMadeIsReportedWithItsCounters)
{
    setOutput("swp1", {true, "", "", 1, 0, 0});
    VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    channel.fillL1AggEventsCache();

    // swp3 and swp4 appear after the fill, so neither has a cache entry.
    ASSERT_TRUE(l1test::addVethPair("swp3", "swp4"));
    setOutput("swp3", {true, "", "", 3, 2, 1});
    // swp4's tools have nothing to print for it and fail: it has no reading
    const auto events = pull(channel);
    // Only swp3 has an output to read; swp4 is left out rather than reported with empty figures.
    ASSERT_EQ(events.size(), 1u);
    const auto& swp3 = events[0];
    EXPECT_EQ(swp3.port, static_cast<uint32_t>(indexOf("swp3")));
    EXPECT_EQ(swp3.type, AggEventType::L1);
    EXPECT_TRUE(swp3.portUp);
    // A port first seen is reported with its full counts, not differences, and is then cached, so
    // the next pull is empty.
    EXPECT_EQ(swp3.stateChangeCount, 3u);
    EXPECT_EQ(swp3.symbolErrorCount, 2u);
    EXPECT_EQ(swp3.fcsErrorCount, 1u);
    EXPECT_TRUE(pull(channel).empty());

    // its first reading makes it a port first seen
    setOutput("swp4", {false, "", "", 1, 0, 0});
    const auto swp4 = pull(channel);
    ASSERT_EQ(swp4.size(), 1u);
    EXPECT_EQ(swp4[0].port, static_cast<uint32_t>(indexOf("swp4")));
    EXPECT_EQ(swp4[0].stateChangeCount, 1u);

    // a port that vanishes is no longer looked at
    ASSERT_TRUE(l1test::deleteLink("swp3"));
    // Deleting swp3 also removes its veth peer swp4, and neither is reported any more.
    EXPECT_TRUE(pull(channel).empty());
}

TEST_F(FakeToolsTest, CacheFillKeepsEntriesItAlreadyHas)
{
    setOutput("swp1", {true, "", "", 4, 0, 0});
    VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    channel.fillL1AggEventsCache();
    setOutput("swp1", {true, "", "", 9, 0, 0});
    // The second fill sees 9 but does not replace the entry of 4, so the pull reports 9 - 4 = 5.
    channel.fillL1AggEventsCache();
    const auto events = pull(channel);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].stateChangeCount, 5u) << "compared with the first fill";
}

TEST_F(FakeToolsTest, SinkThatThrowsLeavesTheFirstPullFlagAsItWas)
{
    setOutput("swp1", {true, "", "", 4, 0, 0});
    VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    channel.fillL1AggEventsCache();
    firstL1Pull = true;
    // The sink's exception leaves pullL1Aggregated and reaches the test.
    EXPECT_THROW(channel.pullL1Aggregated([](const VyxAggregatedEvent&) { throw std::runtime_error("sink"); }),
                 std::runtime_error);
    // The flag is cleared only by a pull that completes, so the next pull still reports both ports
    // and then clears it.
    EXPECT_TRUE(firstL1Pull);
    EXPECT_EQ(pull(channel).size(), 2u);
    EXPECT_FALSE(firstL1Pull);
}

TEST_F(FakeToolsTest, FirstPullReportsTheChangedPortWithItsChangesAndTheOthersWithZeroCounts)
{
    // swp3's peer l1peer3 has no output set, so its runs fail and it is not among the reported
    // ports.
    ASSERT_TRUE(l1test::addVethPair("swp3", "l1peer3"));
    setOutput("swp1", {false, "Cable issue", "Unplugged", 4, 5, 10});
    setOutput("swp3", {false, "Remote fault", "Link partner down", 1, 2, 3});
    VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    channel.fillL1AggEventsCache();
    firstL1Pull = true;
    // Only swp1 changes after the fill: its state-change count stays 4, so its errors are
    // differences, 7 - 5 = 2 and 12 - 10 = 2.
    setOutput("swp1", {true, "", "", 4, 7, 12});

    const auto events = pull(channel);
    ASSERT_EQ(events.size(), 3u) << "each port once";
    const std::vector<uint32_t> order{events[0].port, events[1].port, events[2].port};
    // Checked on the raw order; the map below only groups the events by port.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "ascending index order";
    std::map<uint32_t, VyxAggregatedEvent> byPort;
    for (const auto& event : events) {
        byPort[event.port] = event;
    }
    // Three distinct ports: no port appears twice.
    ASSERT_EQ(byPort.size(), 3u);

    const auto& swp1 = byPort[static_cast<uint32_t>(indexOf("swp1"))];
    EXPECT_TRUE(swp1.portUp) << "the changed port with its new state";
    EXPECT_EQ(swp1.downReason, "N/A");
    EXPECT_EQ(swp1.stateChangeCount, 0u);
    EXPECT_EQ(swp1.symbolErrorCount, 2u) << "its changes, not zero counts";
    EXPECT_EQ(swp1.fcsErrorCount, 2u);

    const auto& swp2 = byPort[static_cast<uint32_t>(indexOf("swp2"))];
    EXPECT_EQ(swp2.type, AggEventType::L1);
    EXPECT_TRUE(swp2.portUp);
    EXPECT_EQ(swp2.stateChangeCount, 0u) << "unchanged: zero counts";
    EXPECT_EQ(swp2.symbolErrorCount, 0u);
    EXPECT_EQ(swp2.fcsErrorCount, 0u);

    const auto& swp3 = byPort[static_cast<uint32_t>(indexOf("swp3"))];
    EXPECT_EQ(swp3.type, AggEventType::L1);
    EXPECT_FALSE(swp3.portUp) << "unchanged: as cached";
    EXPECT_EQ(swp3.downReason, "Remote fault");
    EXPECT_EQ(swp3.downDescription, "Link partner down");
    EXPECT_EQ(swp3.stateChangeCount, 0u);
    EXPECT_EQ(swp3.symbolErrorCount, 0u);
    EXPECT_EQ(swp3.fcsErrorCount, 0u);
    EXPECT_FALSE(firstL1Pull);

    // the changed port's entry is its new snapshot; nothing is left to report
    EXPECT_TRUE(pull(channel).empty());
}

TEST_F(FakeToolsTest, ErrorCountersPastThirtyOneBitsAreReportedAsTheirDifferences)
{
    setOutput("swp1", {true, "", "", 4, 2147483647, 2147483647});
    VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    channel.fillL1AggEventsCache();
    // Each step is counted against the one before: 2147483648 - 2147483647 = 1, then 4294967396 -
    // 2147483648 = 2147483748, so values past 31 and 32 bits keep their full difference.
    const std::vector<std::pair<uint64_t, uint64_t>> steps{{2147483648, 1}, {4294967396, 2147483748}};
    for (const auto& [total, reported] : steps) {
        SCOPED_TRACE("counters now " + std::to_string(total));
        setOutput("swp1", {true, "", "", 4, total, total});
        const auto events = pull(channel);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].stateChangeCount, 0u);
        EXPECT_EQ(events[0].symbolErrorCount, reported);
        EXPECT_EQ(events[0].fcsErrorCount, reported);
    }
}

// One unreadable tool output: which tool's text is replaced, the text itself, and the key the
// warning must name.
struct UnreadableRow {
    std::string why;
    Output output;
    std::string text;
    std::string key;
};

TEST_F(FakeToolsTest, FigureThatIsNoNumberKeepsThePreviousValueWithOneWarning)
{
    // A readable FCS line appended to the rows whose fault is in the symbol_errors line, so only
    // that one figure is unreadable.
    const std::string fcs = "     a_frame_check_sequence_errors: 10\n";
    const std::vector<UnreadableRow> rows{
        {"a word for the figure", Output::Stats, "NIC statistics:\n     symbol_errors: n/a\n" + fcs,
         "symbol_errors:"},
        {"a figure beyond 64 bits", Output::Stats, "     symbol_errors: 18446744073709551616\n" + fcs,
         "symbol_errors:"},
        {"the key ends the output", Output::Stats, "     symbol_errors: 5\n     a_frame_check_sequence_errors:",
         "a_frame_check_sequence_errors:"},
        {"no figure under the transns header", Output::LinkStats, "    TX errors: aborted transns\n none\n",
         "transns"},
    };
    const PortOutput before{true, "", "", 4, 5, 10};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why + "\n" + row.text);
        setOutput("swp1", before);
        VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
        channel.fillL1AggEventsCache();

        vyx::test::LogCapture log;
        tools->setText("swp1", row.output, row.text);
        // The unreadable figure keeps its old value and nothing else moved, so there is no change
        // to report.
        EXPECT_TRUE(pull(channel).empty()) << "the unreadable figure is not taken for a change";
        // The value the warning names is the figure the key held in before: transns the
        // state-change count 4, symbol_errors 5, the FCS key 10.
        const std::string previous = row.key == "transns" ? "4" : row.key == "symbol_errors:" ? "5" : "10";
        EXPECT_TRUE(log.contains(LOG_WARNING, "Port swp1: the figure of " + row.key +
                                                  " is not a 64-bit number, previous value " + previous + " kept"))
            << log.dump();
        // Exactly one log entry per pull: the warning itself.
        EXPECT_EQ(log.entries().size(), 1u) << log.dump();

        // the cache kept the old figures: the next readable ones are counted from them
        setOutput("swp1", {true, "", "", 4, 7, 13});
        // Counted from the kept 4, 5 and 10: 4 - 4 = 0, 7 - 5 = 2, 13 - 10 = 3.
        const auto events = pull(channel);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].stateChangeCount, 0u);
        EXPECT_EQ(events[0].symbolErrorCount, 2u);
        EXPECT_EQ(events[0].fcsErrorCount, 3u);
    }
}

TEST_F(FakeToolsTest, HungToolIsKilledAtTheBoundAndThePortKeepsItsFigures)
{
    setOutput("swp1", {true, "", "", 4, 5, 10});
    VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    channel.fillL1AggEventsCache();
    // the link goes down while the statistics run hangs
    setOutput("swp1", {false, "", "", 4, 99, 99});
    // Only swp1's statistics run hangs; the link run still sees the port go down.
    tools->setHang("swp1", Output::Stats, true);

    vyx::test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    const auto events = pull(channel);
    const auto took = std::chrono::steady_clock::now() - start;
    // The pull must take at least the bound, and less than two seconds beyond it.
    EXPECT_GE(took, kToolRunBound);
    EXPECT_LT(took, kToolRunBound + std::chrono::seconds(2));
    ASSERT_EQ(events.size(), 1u) << "the state change is still seen";
    EXPECT_FALSE(events[0].portUp);
    // The cut run gives no statistics, so 5 and 10 are kept and the differences are 0.
    EXPECT_EQ(events[0].symbolErrorCount, 0u) << "the figures of the cut run are the previous ones";
    EXPECT_EQ(events[0].fcsErrorCount, 0u);
    EXPECT_TRUE(log.contains(LOG_WARNING, "Command timed out after 5000 ms and was killed: ethtool -S swp1"))
        << log.dump();
    EXPECT_TRUE(log.contains(LOG_WARNING, "Port swp1: no reading from ethtool -S swp1 (timed out after 5000 ms); "
                                          "its last reading is kept"))
        << log.dump();

    // The killed run must not be left running.
    EXPECT_FALSE(tools->hungStillRuns("swp1", Output::Stats));

    tools->setHang("swp1", Output::Stats, false);
    const auto next = pull(channel);
    ASSERT_EQ(next.size(), 1u);
    // Counted from the kept figures: 99 - 5 = 94 and 99 - 10 = 89, the state-change count still 4.
    EXPECT_EQ(next[0].symbolErrorCount, 94u);
    EXPECT_EQ(next[0].fcsErrorCount, 89u);
}

// Ways a tool run fails to give a reading, each set up on swp1's tools and then undone.
struct BrokenRun {
    std::string why;
    std::function<void(FakeToolsTest&)> breakRun;
    // nullptr where the setOutput the tests call next is all it takes to give a readable output
    // again.
    std::function<void(FakeToolsTest&)> mend;
    std::string failed; // what the warning names
};

std::vector<BrokenRun> brokenRuns()
{
    // The warning names every run that failed, joined by commas in the order ethtool, ethtool -S,
    // ip; one failed run is enough for the port to get no reading.
    return {
        {"ethtool cannot be started: it is not on the search path",
         [](FakeToolsTest& t) { t.hideEthtool(true); }, [](FakeToolsTest& t) { t.hideEthtool(false); },
         "ethtool swp1 (cannot be started: No such file or directory), ethtool -S swp1 (cannot be started: No such "
         "file or directory)"},
        {"ethtool exits with status 1 and prints nothing",
         [](FakeToolsTest& t) {
             t.tools->setText("swp1", Output::Link, "");
             t.tools->setStatus("swp1", Output::Link, 1);
         },
         [](FakeToolsTest& t) { t.tools->setStatus("swp1", Output::Link, 0); }, "ethtool swp1 (exited with status 1)"},
        {"ethtool -S prints figures of its own and exits with status 2",
         [](FakeToolsTest& t) {
             // The figures it prints are not taken: the tests later count on from the earlier 5
             // and 10.
             t.tools->setText("swp1", Output::Stats, "     symbol_errors: 99\n     a_frame_check_sequence_errors: 99\n");
             t.tools->setStatus("swp1", Output::Stats, 2);
         },
         [](FakeToolsTest& t) { t.tools->setStatus("swp1", Output::Stats, 0); },
         "ethtool -S swp1 (exited with status 2)"},
        {"ip exits with status 1",
         [](FakeToolsTest& t) { t.tools->setStatus("swp1", Output::LinkStats, 1); },
         [](FakeToolsTest& t) { t.tools->setStatus("swp1", Output::LinkStats, 0); },
         "ip -s -s link show swp1 (exited with status 1)"},
        {"ethtool ends well but says nothing of the link",
         [](FakeToolsTest& t) { t.tools->setText("swp1", Output::Link, "Settings for swp1:\n"); }, nullptr,
         "ethtool swp1 (printed no link state)"},
        {"ethtool -S and ip end well and print nothing",
         [](FakeToolsTest& t) {
             t.tools->setText("swp1", Output::Stats, "");
             t.tools->setText("swp1", Output::LinkStats, "");
         },
         nullptr, "ethtool -S swp1 (printed nothing), ip -s -s link show swp1 (printed nothing)"},
        {"the daemon is stopping: no tool starts",
         [](FakeToolsTest&) { toolRunsStopped = true; }, [](FakeToolsTest&) { toolRunsStopped = false; },
         "ethtool swp1 (stopped for shutdown), ethtool -S swp1 (stopped for shutdown), ip -s -s link show swp1 "
         "(stopped for shutdown)"},
    };
}

// The warnings about swp1, one line each.
std::vector<std::string> swp1Warnings(const vyx::test::LogCapture& log)
{
    std::vector<std::string> lines;
    for (const auto& entry : log.entries()) {
        // rfind from position 0 can match only at the start, so this is a prefix test.
        if (entry.text.rfind("Port swp1:", 0) == 0) {
            // Every line about swp1 must be a warning; a line of another priority fails the test
            // but is still collected.
            EXPECT_EQ(entry.priority, LOG_WARNING) << entry.text;
            lines.push_back(entry.text);
        }
    }
    return lines;
}

TEST_F(FakeToolsTest, FailedRunKeepsThePortsLastReadingAndIsLoggedOncePerPull)
{
    const PortOutput before{true, "", "", 4, 5, 10};
    for (const auto& row : brokenRuns()) {
        SCOPED_TRACE(row.why);
        setOutput("swp1", before);
        VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
        channel.fillL1AggEventsCache();
        row.breakRun(*this);

        // Two pulls in a row, to show the warning comes once per pull and not only at the first
        // failure.
        for (int pullNumber = 1; pullNumber <= 2; ++pullNumber) {
            SCOPED_TRACE("pull " + std::to_string(pullNumber));
            vyx::test::LogCapture log;
            const auto events = pull(channel);
            EXPECT_TRUE(events.empty()) << "reported " << events.size() << " rows, the first Up="
                                        << (events.empty() ? 0 : events[0].portUp) << " state changes "
                                        << (events.empty() ? 0 : events[0].stateChangeCount);
            EXPECT_EQ(swp1Warnings(log), std::vector<std::string>{"Port swp1: no reading from " + row.failed +
                                                                  "; its last reading is kept"})
                << log.dump();
        }

        // the figures are counted on from the kept reading
        if (row.mend) {
            row.mend(*this);
        }
        // A full readable output again; 4, 7, 13 against the kept 4, 5, 10 gives 0, 2, 3.
        setOutput("swp1", {true, "", "", 4, 7, 13});
        vyx::test::LogCapture log;
        const auto events = pull(channel);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events[0].portUp);
        EXPECT_EQ(events[0].stateChangeCount, 0u);
        EXPECT_EQ(events[0].symbolErrorCount, 2u);
        EXPECT_EQ(events[0].fcsErrorCount, 3u);
        EXPECT_TRUE(swp1Warnings(log).empty()) << log.dump();
    }
}

TEST_F(FakeToolsTest, PortWithoutAReadingIsLeftOutUntilOneComes)
{
    // Both with and without first-pull reporting, since that mode reports cached ports and swp1
    // has no cache entry.
    for (const bool first : {false, true}) {
        for (const auto& row : brokenRuns()) {
            SCOPED_TRACE(row.why + (first ? ", in the first pull of the process" : ""));
            setOutput("swp1", {false, "Cable issue", "Unplugged", 4, 5, 10});
            // the runs of the channel's creation fail too
            row.breakRun(*this);
            VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
            {
                vyx::test::LogCapture log;
                channel.fillL1AggEventsCache();
                // The warning at the fill differs from the one on pull: here the port is left out,
                // not kept.
                EXPECT_EQ(swp1Warnings(log), std::vector<std::string>{"Port swp1: no reading from " + row.failed +
                                                                      "; it is left out until a reading comes"})
                    << log.dump();
            }
            // Set after the fill so it acts on the pull below.
            firstL1Pull = first;
            {
                vyx::test::LogCapture log;
                const auto events = pull(channel);
                for (const auto& event : events) {
                    EXPECT_NE(event.port, static_cast<uint32_t>(indexOf("swp1")))
                        << "Up=" << event.portUp << " reason " << event.downReason;
                }
                // The failed pull still logs exactly one warning for swp1.
                EXPECT_EQ(swp1Warnings(log).size(), 1u) << log.dump();
            }

            if (row.mend) {
                row.mend(*this);
            }
            setOutput("swp1", {false, "Cable issue", "Unplugged", 4, 5, 10});
            // Set again so this pull runs in the mode under test, whatever the pull above left in
            // the flag.
            firstL1Pull = first;
            const auto events = pull(channel);
            std::vector<VyxAggregatedEvent> swp1;
            for (const auto& event : events) {
                if (event.port == static_cast<uint32_t>(indexOf("swp1"))) {
                    swp1.push_back(event);
                }
            }
            ASSERT_EQ(swp1.size(), 1u) << "its first reading is reported, as a port first seen";
            EXPECT_FALSE(swp1[0].portUp);
            EXPECT_EQ(swp1[0].downReason, "Cable issue");
            // As a port first seen, its full totals 4, 5 and 10 are reported, not differences.
            EXPECT_EQ(swp1[0].stateChangeCount, 4u);
            EXPECT_EQ(swp1[0].symbolErrorCount, 5u);
            EXPECT_EQ(swp1[0].fcsErrorCount, 10u);
            // Cleared so the last pull reports only changes, and first-pull reporting cannot bring
            // back unchanged ports.
            firstL1Pull = false;
            EXPECT_TRUE(pull(channel).empty());
        }
    }
}

} // namespace
