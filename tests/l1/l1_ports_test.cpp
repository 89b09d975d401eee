// Port snapshots and change reporting with the real ethtool and ip, over veth ports made in
// the sandbox's private network namespace.
#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <functional>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <vyx/vyx.h>

#include "l1_sandbox.h"
#include "vyxchannel.h"
#include "vyxl1.h"

namespace {

using l1test::addVethPair;
using l1test::setLink;
using l1test::sysNetValue;
using l1test::waitForCarrier;

// Runs the real L1 port code against veth pairs created with ip inside the sandbox's private
// network namespace. It checks three things: the port list from getPortIfIndexMap, the single-port
// readings from getL1PortSnapshot, and the events a VyxChannel pulls after fillL1AggEventsCache
// has stored its base snapshot. The global firstL1Pull flag is shared by every channel: only the
// first pull in the process reports ports that have not changed, so SetUp sets it again before
// each test. This helper maps an interface name to its kernel index; if_nametoindex gives 0 for a
// name that does not exist.
int indexOf(const std::string& name)
{
    return static_cast<int>(if_nametoindex(name.c_str()));
}

class RealPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(l1test::inSandbox()) << "run through scripts/sandbox.sh";
        // Without this reset, a pull in an earlier test would already have cleared the flag, and
        // the first pull here would report only changes.
        firstL1Pull = true;
    }
    void TearDown() override
    {
        // Deleting one end of a veth pair also removes its peer, so swp2, eth-swp4 and vyxb
        // disappear as well; names a test never created simply make ip fail.
        for (const char* name : {"swp1", "swp3", "vyxa"}) {
            l1test::deleteLink(name);
        }
    }

    std::vector<VyxAggregatedEvent> pull(VyxChannel& channel)
    {
        std::vector<VyxAggregatedEvent> events;
        // Collects every event that one pullL1Aggregated call hands to the callback, in the order
        // they are delivered.
        channel.pullL1Aggregated([&events](const VyxAggregatedEvent& event) { events.push_back(event); });
        return events;
    }

    // carrier_changes is the kernel's own count behind ip's "transns"
    uint64_t carrierChanges(const std::string& name)
    {
        return static_cast<uint64_t>(sysNetValue(name, "carrier_changes"));
    }
};

TEST_F(RealPorts, WithoutSwitchPortsNothingIsReportedAndTheFirstPullEnds)
{
    // Neither vyxa nor vyxb contains "swp", so there are no switch ports at all. The first pull
    // still clears firstL1Pull even though it reports nothing.
    ASSERT_TRUE(addVethPair("vyxa", "vyxb"));
    EXPECT_TRUE(getPortIfIndexMap().empty());
    VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    channel.fillL1AggEventsCache();
    EXPECT_TRUE(pull(channel).empty());
    EXPECT_FALSE(firstL1Pull);
}

TEST_F(RealPorts, PortListHoldsTheSwitchPortsByKernelIndex)
{
    ASSERT_TRUE(addVethPair("swp1", "swp2"));
    ASSERT_TRUE(addVethPair("swp3", "eth-swp4"));
    ASSERT_TRUE(addVethPair("vyxa", "vyxb"));
    // eth-swp4 counts as a port because "swp" appears anywhere in its name; vyxa and vyxb do not.
    const std::map<int, std::string> expected{
        {indexOf("swp1"), "swp1"},
        {indexOf("swp2"), "swp2"},
        {indexOf("swp3"), "swp3"},
        {indexOf("eth-swp4"), "eth-swp4"},
    };
    EXPECT_EQ(getPortIfIndexMap(), expected);
}

TEST_F(RealPorts, SnapshotFollowsTheLink)
{
    ASSERT_TRUE(addVethPair("swp1", "swp2"));
    const int index = indexOf("swp1");

    // A new veth pair starts administratively down, so the port reads as down, and "N/A" fills
    // both the reason and the description.
    const std::optional<VyxAggregatedEvent> downReading = getL1PortSnapshot(index, "swp1");
    ASSERT_TRUE(downReading.has_value()) << "the real tools read a veth port";
    const VyxAggregatedEvent& down = *downReading;
    EXPECT_EQ(down.type, AggEventType::L1);
    EXPECT_EQ(down.port, static_cast<uint32_t>(index));
    EXPECT_FALSE(down.portUp);
    EXPECT_EQ(down.downReason, "N/A");
    EXPECT_EQ(down.downDescription, "N/A");
    // A snapshot carries the kernel's total number of carrier changes; a pull carries only the
    // difference since the cached state.
    EXPECT_EQ(down.stateChangeCount, carrierChanges("swp1"));
    // a veth prints neither error counter
    EXPECT_EQ(down.symbolErrorCount, 0u);
    EXPECT_EQ(down.fcsErrorCount, 0u);
    // The snapshot leaves count at zero and srcIp null.
    EXPECT_EQ(down.count, 0u);
    EXPECT_EQ(down.srcIp, nullptr);

    // A veth gets a carrier only when both ends are up, and the carrier appears some time after
    // the admin change, hence the wait.
    ASSERT_TRUE(setLink("swp1", true));
    ASSERT_TRUE(setLink("swp2", true));
    ASSERT_TRUE(waitForCarrier("swp1", true));
    const std::optional<VyxAggregatedEvent> upReading = getL1PortSnapshot(index, "swp1");
    ASSERT_TRUE(upReading.has_value());
    const VyxAggregatedEvent& up = *upReading;
    EXPECT_TRUE(up.portUp);
    EXPECT_EQ(up.downReason, "N/A");
    EXPECT_EQ(up.stateChangeCount, carrierChanges("swp1"));
    // Bringing the link up adds at least one carrier change to the kernel's count.
    EXPECT_GT(up.stateChangeCount, down.stateChangeCount);
}

TEST_F(RealPorts, FirstPullReportsEveryPortThenOnlyChanges)
{
    ASSERT_TRUE(addVethPair("swp1", "swp2"));
    const int swp1 = indexOf("swp1");
    const int swp2 = indexOf("swp2");
    VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    // Stores the base snapshot that later pulls compare against.
    channel.fillL1AggEventsCache();

    // nothing changed since the channel was made: every port, with zero counts
    auto events = pull(channel);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].port, static_cast<uint32_t>(std::min(swp1, swp2)));
    EXPECT_EQ(events[1].port, static_cast<uint32_t>(std::max(swp1, swp2)));
    for (const auto& event : events) {
        EXPECT_EQ(event.type, AggEventType::L1);
        EXPECT_FALSE(event.portUp);
        EXPECT_EQ(event.downReason, "N/A");
        EXPECT_EQ(event.downDescription, "N/A");
        EXPECT_EQ(event.stateChangeCount, 0u);
        EXPECT_EQ(event.symbolErrorCount, 0u);
        EXPECT_EQ(event.fcsErrorCount, 0u);
    }
    EXPECT_FALSE(firstL1Pull);
    // Once the first pull is done, a port is reported only if it changed.
    EXPECT_TRUE(pull(channel).empty()) << "nothing changed since the first pull";

    // link up: both ends report the new state and the kernel's count of changes
    const uint64_t before1 = carrierChanges("swp1");
    const uint64_t before2 = carrierChanges("swp2");
    ASSERT_TRUE(setLink("swp1", true));
    ASSERT_TRUE(setLink("swp2", true));
    ASSERT_TRUE(waitForCarrier("swp1", true));
    ASSERT_TRUE(waitForCarrier("swp2", true));
    events = pull(channel);
    ASSERT_EQ(events.size(), 2u);
    // The events are keyed by port so the checks do not depend on the order of the two events.
    std::map<uint32_t, VyxAggregatedEvent> byPort;
    for (const auto& event : events) {
        byPort[event.port] = event;
    }
    ASSERT_EQ(byPort.count(static_cast<uint32_t>(swp1)), 1u);
    ASSERT_EQ(byPort.count(static_cast<uint32_t>(swp2)), 1u);
    EXPECT_TRUE(byPort[swp1].portUp);
    EXPECT_TRUE(byPort[swp2].portUp);
    EXPECT_EQ(byPort[swp1].stateChangeCount, carrierChanges("swp1") - before1);
    EXPECT_EQ(byPort[swp2].stateChangeCount, carrierChanges("swp2") - before2);
    EXPECT_GE(byPort[swp1].stateChangeCount, 1u);
    EXPECT_TRUE(pull(channel).empty()) << "the new state is the cached state now";

    // link down on one end: the other loses its carrier too
    const uint64_t up1 = carrierChanges("swp1");
    // Bringing swp2 down takes swp1's carrier away as well, which is exactly one change for swp1;
    // swp2 itself is reported as down too.
    ASSERT_TRUE(setLink("swp2", false));
    ASSERT_TRUE(waitForCarrier("swp1", false));
    events = pull(channel);
    byPort.clear();
    for (const auto& event : events) {
        byPort[event.port] = event;
    }
    ASSERT_EQ(byPort.count(static_cast<uint32_t>(swp1)), 1u);
    EXPECT_FALSE(byPort[swp1].portUp);
    EXPECT_EQ(byPort[swp1].stateChangeCount, carrierChanges("swp1") - up1);
    EXPECT_EQ(byPort[swp1].stateChangeCount, 1u);
    ASSERT_EQ(byPort.count(static_cast<uint32_t>(swp2)), 1u);
    EXPECT_FALSE(byPort[swp2].portUp);
    EXPECT_TRUE(pull(channel).empty());
}

TEST_F(RealPorts, OnlyTheFirstPullOfTheProcessReportsUnchangedPorts)
{
    ASSERT_TRUE(addVethPair("swp1", "swp2"));
    VyxChannel first("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    VyxChannel second("other", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    first.fillL1AggEventsCache();
    second.fillL1AggEventsCache();
    // Only the first channel's pull reports the unchanged ports. When the second channel pulls,
    // the process-wide flag is already cleared and nothing has changed, so it gets nothing.
    EXPECT_EQ(pull(first).size(), 2u);
    EXPECT_TRUE(pull(second).empty()) << "the flag is one for all channels";
}

TEST_F(RealPorts, ChannelPullReportsWhatChangedSinceCreate)
{
    ASSERT_TRUE(addVethPair("swp1", "swp2"));
    // vyx_init runs with zeroed parameters before create() and has to be undone by vyx_deinit
    // after the channel is destroyed.
    vyx_init_params params{};
    ASSERT_EQ(vyx_init(&params), 0);
    {
        // The inner scope ends the channel's lifetime before vyx_deinit runs.
        VyxChannel channel("layer-1", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
        ASSERT_TRUE(channel.create());
        ASSERT_TRUE(channel.setDropGroupReason(VYX_DROP_REASON_GROUP_L1_E));
        std::vector<VyxAggregatedEvent> events;
        const std::function<void(const VyxAggregatedEvent&)> sink = [&events](const VyxAggregatedEvent& event) {
            events.push_back(event);
        };

        // the snapshot of create is the base of the first pull: unchanged ports, zero counts
        ASSERT_TRUE(channel.pull(nullptr, sink));
        ASSERT_EQ(events.size(), 2u);
        for (const auto& event : events) {
            EXPECT_EQ(event.type, AggEventType::L1);
            EXPECT_EQ(event.stateChangeCount, 0u);
        }
        events.clear();
        ASSERT_TRUE(channel.pull(nullptr, sink));
        EXPECT_TRUE(events.empty());

        ASSERT_TRUE(setLink("swp1", true));
        ASSERT_TRUE(setLink("swp2", true));
        ASSERT_TRUE(waitForCarrier("swp1", true));
        // After both ends come up, both ports are reported as up, with at least one state change.
        ASSERT_TRUE(channel.pull(nullptr, sink));
        ASSERT_EQ(events.size(), 2u);
        EXPECT_TRUE(events[0].portUp);
        EXPECT_TRUE(events[1].portUp);
        EXPECT_GE(events[0].stateChangeCount, 1u);

        EXPECT_TRUE(channel.destroy());
    }
    EXPECT_EQ(vyx_deinit(), 0);
}

} // namespace
