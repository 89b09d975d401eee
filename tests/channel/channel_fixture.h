#pragma once

// A drop channel against the real library stand-in, in a private simulation folder whose
// trace.log records every library call and whose fail file injects statuses.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <vyx/vyx.h>

#include "sim_folder.h"
#include "test_files.h"
#include "vyxchannel.h"

namespace channeltest {

// Reaches the channel's state for checks the interface does not offer.
class ProbeChannel : public VyxChannel {
public:
    using VyxChannel::VyxChannel;
    uint32_t id() const { return channelId; }
    const std::set<vyx_drop_reason_group>& groups() const { return dropGroups; }
    size_t l1Snapshots() const { return l1AggEventsCache.size(); }
    // Every port then counts as changed at the next L1 pull.
    void forgetL1Snapshots() { l1AggEventsCache.clear(); }
};

inline bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// One library per test: initialised in SetUp, every group and channel released in TearDown so
// that a failing test leaves nothing behind for the next.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { startLibrary(); }
    void TearDown() override
    {
        stopLibrary();
        EXPECT_FALSE(VyxChannel::VyxCallback::rawCallback);
        EXPECT_FALSE(VyxChannel::VyxCallback::aggCallback);
    }

    void startLibrary()
    {
        vyx_init_params params{};
        params.pci_bandwidth = 50;
        ASSERT_EQ(vyx_init(&params), 0);
        sim.clearTrace();
    }
    // Releases whatever a test left in the library, whatever state it is in.
    void stopLibrary()
    {
        sim.remove("fail");
        for (int g = 0; g < VYX_DROP_REASON_GROUP_COUNT; ++g) {
            auto group = static_cast<vyx_drop_reason_group>(g);
            vyx_drop_reason_group_disable(group, nullptr);
            vyx_drop_reason_group_unbind(group);
            vyx_drop_reason_group_deinit(group);
        }
        for (uint32_t id : made) {
            vyx_user_channel_destroy(id);
        }
        made.clear();
        EXPECT_EQ(vyx_deinit(), 0);
    }

    // A created channel whose library id TearDown releases.
    std::unique_ptr<ProbeChannel> channel(const std::string& name = "test")
    {
        auto c = std::make_unique<ProbeChannel>(name, VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
        EXPECT_TRUE(c->create());
        made.push_back(c->id());
        return c;
    }

    vyx::test::SimFolder sim;
    std::vector<uint32_t> made;
};

}  // namespace channeltest
