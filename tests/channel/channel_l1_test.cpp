// Pull rules of a channel that carries the L1 group, with real veth ports named swp... in the
// sandbox's network namespace and the library stand-in behind the other groups.

#include "sandbox.h"
#include <gtest/gtest.h>
#include <net/if.h>
#include <syslog.h>

#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "channel_fixture.h"
#include "log_capture.h"
#include "vyxchannel.h"

namespace {

using vyx::test::joinLines;
using channeltest::ProbeChannel;
using channeltest::sameTime;
using Callback = VyxChannel::VyxCallback;

// Runs the ip tool through the shell with a fixed PATH and discards its output; the result is true
// only when the command exits with status 0, so a failed link command shows up as a failed ASSERT
// in SetUp.
bool ip(const std::string& args)
{
    return std::system(("PATH=/usr/sbin:/usr/bin:/sbin:/bin ip " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Library drops of L1 and L2; the library's own L1 aggregate uses a port no veth has.
const char* const kFeed =
    R"({"group":"L1","ingress_port":998,"reason":{"id":101,"description":"down","severity":3,"action":null}})"
    "\n"
    R"({"group":"L1","kind":"aggregate","port":999,"port_up":1,"down_reason":null,"down_description":null,"state_changes":1})"
    "\n"
    R"({"group":"L2","ingress_port":7,"reason":{"id":301,"description":"VLAN","severity":2,"action":null}})"
    "\n"
    R"({"group":"L2","kind":"aggregate","port":7,"count":3,"reason":{"id":301,"description":"VLAN","severity":2,"action":null}})"
    "\n";

// Creates a veth pair before the library starts and deletes it after the library stops; ports
// holds the two interface indices, which the aggregated sink uses to tell the daemon's own L1 rows
// from the library's L1 aggregates.
class L1ChannelTest : public channeltest::LibraryTest {
protected:
    void SetUp() override
    {
        // ASSERT_TRUE returns from SetUp on failure, so no link is added outside the sandbox's
        // network namespace.
        ASSERT_TRUE(vyx::test::inSandbox()) << "run through scripts/sandbox.sh";
        // Deleting one end of a veth pair removes its peer too, which is why TearDown deletes only
        // swp1.
        ASSERT_TRUE(ip("link add swp1 type veth peer name swp2"));
        ASSERT_TRUE(ip("link set swp1 up"));
        // Both names exist once the add succeeded, so if_nametoindex gives two distinct non-zero
        // indices and the test expects two port rows per full pull.
        ports = {static_cast<uint32_t>(if_nametoindex("swp1")), static_cast<uint32_t>(if_nametoindex("swp2"))};
        // The base SetUp runs last, so the library is initialised only once the pair exists.
        LibraryTest::SetUp();
    }
    void TearDown() override
    {
        // The ip result is not checked, so a link that is already gone does not fail the teardown.
        LibraryTest::TearDown();
        ip("link del swp1");
    }
    std::set<uint32_t> ports;
};

// One row of the pull table: which sinks are given, whether the library pull is made to fail, the
// result pull must return, whether the trace must show exactly one library pull, and how many
// records each sink must see.
struct PullCase {
    const char* why;
    bool rawSink;
    bool aggSink;
    bool failPull;
    bool want;
    bool libraryPulled;
    size_t libraryRaw;   // raw events from the library
    size_t libraryAgg;   // aggregated events from the library
    size_t portRows;     // the daemon's own L1 rows
};

TEST_F(L1ChannelTest, LibraryIsPulledOnlyForARawSink)
{
    auto channel = this->channel("layer-1");
    // The veth pair gives two ports, so create leaves one snapshot for each.
    EXPECT_EQ(channel->l1Snapshots(), 2u) << "create takes the first snapshot";
    ASSERT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_L1_E));
    ASSERT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_L2_E));

    // With both sinks kFeed yields two raw records (L1 port 998, L2 port 7) and two library
    // aggregates (L1 port 999, L2 port 7), plus one row for each veth port; a failing library pull
    // also suppresses the port rows.
    std::vector<PullCase> cases = {
        {"both sinks: library records and the port rows", true, true, false, true, true, 2, 2, 2},
        {"aggregated sink alone: port rows only, library left alone", false, true, false, true, false, 0, 0, 2},
        {"raw sink alone: library records, no port rows", true, false, false, true, true, 2, 0, 0},
        {"no sink: nothing pulled, still a success", false, false, false, true, false, 0, 0, 0},
        {"both sinks, failing library pull: no port rows", true, true, true, false, true, 0, 0, 0},
    };
    for (const PullCase& c : cases) {
        SCOPED_TRACE(c.why);
        // A library pull drains the feed, so each case writes it again.
        sim.write("drops.jsonl", kFeed);
        sim.clearTrace();
        if (c.failPull) {
            // Only the next call of that function fails, with status 12, which reappears in the
            // ERR line checked below.
            sim.failNext("vyx_user_channel_pull", 12);
        }
        // every port then counts as changed
        channel->forgetL1Snapshots();
        size_t libraryRaw = 0;
        size_t libraryAgg = 0;
        size_t portRows = 0;
        // An empty std::function stands for a missing sink.
        std::function<void(const VyxRawEvent&)> raw;
        std::function<void(const VyxAggregatedEvent&)> agg;
        if (c.rawSink) {
            raw = [&](const VyxRawEvent&) { ++libraryRaw; };
        }
        if (c.aggSink) {
            agg = [&](const VyxAggregatedEvent& e) {
                // For example, an L1 aggregate for port 999 or an L2 aggregate for port 7 fails
                // this test and counts as a library aggregate; only the two veth indices count as
                // port rows.
                if (e.type == AggEventType::L1 && ports.count(e.port) != 0) {
                    ++portRows;
                } else {
                    ++libraryAgg;
                }
            };
        }
        vyx::test::LogCapture log;
        timespec before = channel->getLastTimePoll();

        // In the no-sink case nothing is pulled, yet the expected result is still true.
        EXPECT_EQ(channel->pull(raw, agg), c.want);

        // The static callbacks are filled only for the length of a pull and must be empty again
        // afterwards.
        EXPECT_FALSE(Callback::rawCallback);
        EXPECT_FALSE(Callback::aggCallback);
        // calls() lists function names only, so a case that does not pull must leave the trace
        // without any library call.
        EXPECT_EQ(sim.calls(), c.libraryPulled ? std::vector<std::string>{"vyx_user_channel_pull"}
                                               : std::vector<std::string>{})
            << joinLines(sim.trace());
        EXPECT_EQ(libraryRaw, c.libraryRaw);
        EXPECT_EQ(libraryAgg, c.libraryAgg);
        EXPECT_EQ(portRows, c.portRows);
        // The poll time moves exactly when the pull succeeds, so in the no-sink case it moves even
        // though nothing was pulled.
        EXPECT_EQ(sameTime(channel->getLastTimePoll(), before), !c.want) << "the poll time moves on success only";
        EXPECT_EQ(log.contains(LOG_ERR, "Failed to pull channel layer-1, status 12"), c.failPull) << log.dump();
        if (!c.libraryPulled) {
            // In these cases the library was never called, so the feed file must match what was
            // written.
            EXPECT_EQ(sim.read("drops.jsonl"), kFeed) << "the library's drops stay for a later pull";
        }
    }
}

TEST_F(L1ChannelTest, ThrowingPortRowSinkLeavesThePullWithEmptySinksAndTheChangesForTheNextPull)
{
    auto channel = this->channel("layer-1");
    ASSERT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_L1_E));
    // past the first pull, which reports unchanged ports too
    ASSERT_TRUE(channel->pull(nullptr, [](const VyxAggregatedEvent&) {}));
    // Both ports count as changed again, so the throwing sink below is handed a port row.
    channel->forgetL1Snapshots();
    timespec before = channel->getLastTimePoll();
    // The std::bad_alloc from the aggregated sink reaches the caller unchanged.
    EXPECT_THROW(channel->pull(nullptr, [](const VyxAggregatedEvent&) { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_FALSE(Callback::rawCallback);
    EXPECT_FALSE(Callback::aggCallback);
    // A pull that ends in an exception leaves the poll time where it was.
    EXPECT_TRUE(sameTime(channel->getLastTimePoll(), before));

    // the row that could not be taken was not shown: its port still counts as changed
    std::set<uint32_t> reported;
    // Both indices come back, so the throwing pull recorded no new snapshot for either port.
    ASSERT_TRUE(channel->pull(nullptr, [&](const VyxAggregatedEvent& e) { reported.insert(e.port); }));
    EXPECT_EQ(reported, ports);
}

}  // namespace
