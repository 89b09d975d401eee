// The library when one of its allocations fails, each in turn, over a whole life with a pull:
// a C library answers with a status and lets no exception out, and a pull that fails keeps its
// drops, or has already handed them over in full.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <vyx/vyx.h>

#include "failing_new.h"
#include "sim_folder.h"
#include "vyx_test_util.h"

namespace {

using vyx::test::deliverySink;
using vyx::test::Delivery;
using vyx::test::SimFolder;
using vyx::test::SimTrace;

struct Step {
    const char* name;
    std::function<vyx_status()> call;
};

TEST(VyxMemory, AFailedAllocationIsAStatusAndThePullsDropsStayWhole)
{
    // traced, since the trace lines need memory too
    SimFolder sim{"VYX_SIM_DIR", SimTrace::On};
    const std::string feed = R"({"group":"L2","ingress_port":1,"packet":"00112233445566778899aabbccdd"})"
                             "\n"
                             R"({"group":"L2","ingress_port":2})"
                             "\n";
    const auto group = VYX_DROP_REASON_GROUP_L2_E;
    uint32_t delivered = 0;
    deliverySink() = [&delivered](const Delivery& d) { delivered += d.count; };
    vyx_init_params params = vyx::test::daemonInitParams();
    vyx_channel_mode_record mode = vyx::test::pullingMode();
    vyx_group_attr_record attr{};
    vyx_group_callbacks_record callbacks = vyx::test::testCallbacks(group);
    uint32_t channel = 0;
    vyx_status pulled = VYX_STATUS_SUCCESS_E;
    const std::vector<Step> life = {
        {"vyx_init", [&] { return vyx_init(&params); }},
        {"vyx_user_channel_create",
         [&] { return vyx_user_channel_create(VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E, &channel); }},
        {"vyx_user_channel_set", [&] { return vyx_user_channel_set(channel, &mode); }},
        {"vyx_drop_reason_group_init", [&] { return vyx_drop_reason_group_init(group, &attr, &callbacks); }},
        {"vyx_drop_reason_group_bind", [&] { return vyx_drop_reason_group_bind(group, channel); }},
        {"vyx_drop_reason_group_enable", [&] { return vyx_drop_reason_group_enable(group, nullptr); }},
        {"vyx_user_channel_pull", [&] { return pulled = vyx_user_channel_pull(channel); }},
        {"vyx_drop_reason_group_disable", [&] { return vyx_drop_reason_group_disable(group, nullptr); }},
        {"vyx_drop_reason_group_unbind", [&] { return vyx_drop_reason_group_unbind(group); }},
        {"vyx_drop_reason_group_deinit", [&] { return vyx_drop_reason_group_deinit(group); }},
        {"vyx_user_channel_destroy", [&] { return vyx_user_channel_destroy(channel); }},
        {"vyx_deinit", [&] { return vyx_deinit(); }},
    };
    for (long nth = 0;; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        sim.clearDrops();
        sim.write("drops.jsonl", feed);
        delivered = 0;
        channel = 0;
        pulled = VYX_STATUS_ERROR_E;
        // every step before the pull succeeded
        bool setUp = true;
        bool beforePull = true;
        vyx::test::failAllocation(nth);
        for (const Step& step : life) {
            try {
                const vyx_status status = step.call();
                beforePull = beforePull && std::strcmp(step.name, "vyx_user_channel_pull") != 0;
                setUp = setUp && (!beforePull || status == VYX_STATUS_SUCCESS_E);
            } catch (...) {
                vyx::test::stopFailingAllocations();
                ADD_FAILURE() << "an exception left " << step.name;
            }
        }
        vyx::test::stopFailingAllocations();
        const bool refused = vyx::test::allocationRefused();
        // whatever a failed step left behind, the next round starts from nothing
        for (const Step& step : life) {
            if (std::string(step.name).find("_pull") == std::string::npos &&
                std::string(step.name).find("_init") == std::string::npos &&
                std::string(step.name).find("_create") == std::string::npos) {
                step.call();
            }
        }
        const std::string pending = sim.pending();
        // nothing taken out, or every drop handed over first
        EXPECT_TRUE(pending == feed || (pending.empty() && delivered == 2)) << pending << delivered;
        if (setUp && pulled == VYX_STATUS_SUCCESS_E) {
            EXPECT_EQ(pending, "");
        }
        if (!refused || HasFailure()) {
            EXPECT_EQ(pulled, VYX_STATUS_SUCCESS_E) << "the last round, with no allocation failing";
            break;
        }
    }
    deliverySink() = nullptr;
}

} // namespace
