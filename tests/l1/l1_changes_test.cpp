// Change reporting between snapshots, with ethtool and ip replaced on the search path by
// scripts that print prepared outputs; the ports themselves are veth ports in the sandbox.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "l1_sandbox.h"
#include "test_files.h"
#include "vyxchannel.h"
#include "vyxl1.h"

namespace {

using vyx::test::writeFile;

const std::string kFakeDir = "/tmp/vyx-fake-tools";

struct PortOutput {
    bool up;
    std::string reason; // with the description: the link-down parenthesis, when not empty
    std::string description;
    int stateChanges;
    int symbolErrors;
    int fcsErrors;
};

void writeExecutable(const std::string& path, const std::string& text)
{
    writeFile(path, text);
    chmod(path.c_str(), 0755);
}

// Lays out what the fake tools print for one port, in the real tools' formats.
void setOutput(const std::string& name, const PortOutput& out)
{
    std::string link = "Settings for " + name + ":\n\tSpeed: 10000Mb/s\n";
    if (out.up) {
        link += "\tLink detected: yes\n";
    } else if (out.reason.empty()) {
        link += "\tLink detected: no\n";
    } else {
        link += "\tLink detected: no (" + out.reason + ", " + out.description + ")\n";
    }
    writeFile(kFakeDir + "/" + name + ".link", link);
    writeFile(kFakeDir + "/" + name + ".stats",
              "NIC statistics:\n     rx_packets: 1000\n     symbol_errors: " + std::to_string(out.symbolErrors) +
                  "\n     a_frame_check_sequence_errors: " + std::to_string(out.fcsErrors) + "\n");
    writeFile(kFakeDir + "/" + name + ".ip",
              "7: " + name + ": <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 9100\n"
              "    TX errors: aborted   fifo  window heartbt transns\n"
              "                     0      0       0       0       " +
                  std::to_string(out.stateChanges) + " \n");
}

int indexOf(const std::string& name)
{
    return static_cast<int>(if_nametoindex(name.c_str()));
}

class FakeTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(l1test::inSandbox()) << "run through scripts/sandbox.sh";
        ASSERT_TRUE(l1test::addVethPair("swp1", "swp2"));
        mkdir(kFakeDir.c_str(), 0755);
        // each fake prints only for exactly the arguments the daemon must pass
        writeExecutable(kFakeDir + "/ethtool",
                        "#!/bin/sh\n"
                        "if [ $# -eq 2 ] && [ \"$1\" = -S ]; then exec cat \"" + kFakeDir + "/$2.stats\" 2>/dev/null; fi\n"
                        "if [ $# -eq 1 ]; then exec cat \"" + kFakeDir + "/$1.link\" 2>/dev/null; fi\n");
        writeExecutable(kFakeDir + "/ip",
                        "#!/bin/sh\n"
                        "if [ $# -eq 5 ] && [ \"$1 $2 $3 $4\" = \"-s -s link show\" ]; then\n"
                        "  exec cat \"" + kFakeDir + "/$5.ip\" 2>/dev/null\n"
                        "fi\n");
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        setenv("PATH", (kFakeDir + ":" + savedPath).c_str(), 1);
        setOutput("swp2", {true, "", "", 3, 0, 0});
        firstL1Pull = false;
    }
    void TearDown() override
    {
        setenv("PATH", savedPath.c_str(), 1);
        l1test::deleteLink("swp1");
        l1test::deleteLink("swp3");
    }

    std::vector<VyxAggregatedEvent> pull(VyxChannel& channel)
    {
        std::vector<VyxAggregatedEvent> events;
        channel.pullL1Aggregated([&events](const VyxAggregatedEvent& event) { events.push_back(event); });
        return events;
    }

    std::string savedPath;
};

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

constexpr uint64_t kMinusTwo = std::numeric_limits<uint64_t>::max() - 1;

TEST_F(FakeTools, ChangedPortsAreReportedWithTheirDifferences)
{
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
        {"symbol errors drop 7 to 5: the difference wraps in 64 bits",
         {true, "", "", 4, 7, 10}, {true, "", "", 4, 5, 10}, true, 0, kMinusTwo, 0},
        {"state changes drop 6 to 4: every counter is a wrapped difference",
         {true, "", "", 6, 5, 10}, {true, "", "", 4, 6, 10}, true, kMinusTwo, 1, 0},
        {"nothing moves", {true, "", "", 4, 5, 10}, {true, "", "", 4, 5, 10}, false, 0, 0, 0},
    };
    const auto swp1 = static_cast<uint32_t>(indexOf("swp1"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        setOutput("swp1", row.before);
        VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
        channel.fillL1AggEventsCache();
        setOutput("swp1", row.after);

        const auto events = pull(channel);
        ASSERT_EQ(events.size(), row.reported ? 1u : 0u) << "only swp1 changed";
        if (row.reported) {
            const auto& event = events[0];
            EXPECT_EQ(event.type, AggEventType::L1);
            EXPECT_EQ(event.port, swp1);
            EXPECT_EQ(event.portUp, row.after.up);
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

TEST_F(FakeTools, FirstPullReportsUnchangedPortsAsCachedWithZeroCounts)
{
    setOutput("swp1", {false, "Cable issue", "Unplugged", 4, 5, 10});
    VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    channel.fillL1AggEventsCache();
    firstL1Pull = true;

    const auto events = pull(channel);
    ASSERT_EQ(events.size(), 2u);
    const auto& swp1 = events[0].port == static_cast<uint32_t>(indexOf("swp1")) ? events[0] : events[1];
    EXPECT_FALSE(swp1.portUp);
    EXPECT_EQ(swp1.downReason, "Cable issue");
    EXPECT_EQ(swp1.downDescription, "Unplugged");
    EXPECT_EQ(swp1.stateChangeCount, 0u);
    EXPECT_EQ(swp1.symbolErrorCount, 0u);
    EXPECT_EQ(swp1.fcsErrorCount, 0u);
    EXPECT_FALSE(firstL1Pull);

    // the zeros were only in the report: the counters still compare against 4, 5, 10
    setOutput("swp1", {false, "Cable issue", "Unplugged", 4, 6, 10});
    const auto next = pull(channel);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].symbolErrorCount, 1u);
}

TEST_F(FakeTools, PortFirstSeenAfterTheChannelWasMadeIsReportedWithItsCounters)
{
    setOutput("swp1", {true, "", "", 1, 0, 0});
    VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    channel.fillL1AggEventsCache();

    ASSERT_TRUE(l1test::addVethPair("swp3", "swp4"));
    setOutput("swp3", {true, "", "", 3, 2, 1});
    // swp4's tools print nothing at all
    const auto events = pull(channel);
    ASSERT_EQ(events.size(), 2u);
    std::map<uint32_t, VyxAggregatedEvent> byPort;
    for (const auto& event : events) {
        byPort[event.port] = event;
    }
    const auto& swp3 = byPort[static_cast<uint32_t>(indexOf("swp3"))];
    EXPECT_EQ(swp3.type, AggEventType::L1);
    EXPECT_TRUE(swp3.portUp);
    EXPECT_EQ(swp3.stateChangeCount, 3u);
    EXPECT_EQ(swp3.symbolErrorCount, 2u);
    EXPECT_EQ(swp3.fcsErrorCount, 1u);
    const auto& swp4 = byPort[static_cast<uint32_t>(indexOf("swp4"))];
    EXPECT_EQ(swp4.type, AggEventType::L1);
    EXPECT_FALSE(swp4.portUp);
    EXPECT_EQ(swp4.downReason, "N/A");
    EXPECT_EQ(swp4.stateChangeCount, 0u);
    EXPECT_TRUE(pull(channel).empty());

    // a port that vanishes is no longer looked at
    ASSERT_TRUE(l1test::deleteLink("swp3"));
    EXPECT_TRUE(pull(channel).empty());
}

TEST_F(FakeTools, CacheFillKeepsEntriesItAlreadyHas)
{
    setOutput("swp1", {true, "", "", 4, 0, 0});
    VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    channel.fillL1AggEventsCache();
    setOutput("swp1", {true, "", "", 9, 0, 0});
    channel.fillL1AggEventsCache();
    const auto events = pull(channel);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].stateChangeCount, 5u) << "compared with the first fill";
}

TEST_F(FakeTools, SinkThatThrowsLeavesTheFirstPullFlagAsItWas)
{
    setOutput("swp1", {true, "", "", 4, 0, 0});
    VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    channel.fillL1AggEventsCache();
    firstL1Pull = true;
    EXPECT_THROW(channel.pullL1Aggregated([](const VyxAggregatedEvent&) { throw std::runtime_error("sink"); }),
                 std::runtime_error);
    EXPECT_TRUE(firstL1Pull);
    EXPECT_EQ(pull(channel).size(), 2u);
    EXPECT_FALSE(firstL1Pull);
}

} // namespace
