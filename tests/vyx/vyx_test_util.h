/*
 * Helpers that drive the vyx library as the daemon does. Per-group test callbacks forward each
 * delivery to one shared sink, and there are preset init parameters and a preset pulling mode.
 * Session calls vyx_init on construction and records every channel and group it creates. Its
 * destructor tears them down in the order the library demands, so the next test starts
 * uninitialised. Tests install a sink through deliverySink, the callbacks wrap their arguments in
 * a Delivery for it, and Session clears it when it ends.
 */
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <vyx/vyx.h>

#include "sim_folder.h"

namespace vyx {
namespace test {

// One callback call as the library made it. The pointers are valid only inside the sink.
struct Delivery {
    // The template argument of the callback that made the call, which is the group index passed to
    // testCallbacks.
    uint32_t group;
    bool aggregate;
    const uint8_t* records;  // raw records, or aggregate keys
    const uint8_t* data;     // aggregate data
    // Copied from the library's count pointer at the time of the call.
    uint32_t count;
    const vyx_drop_aggregate_attr* attr;
};

// Sink of the test callbacks; reset by each test.
inline std::function<void(const Delivery&)>& deliverySink()
{
    // A function-local static, so the whole process has one sink shared by all tests; while it is
    // empty, the callbacks drop deliveries.
    static std::function<void(const Delivery&)> sink;
    return sink;
}

// The group is a template argument because the callback signature carries none; each group gets
// its own instantiation.
template <uint32_t G>
vyx_status testRawCallback(const void* records, const uint32_t* count)
{
    if (deliverySink()) {
        deliverySink()(Delivery{G, false, static_cast<const uint8_t*>(records), nullptr, *count, nullptr});
    }
    // Always reports success, so the library never sees a callback failure from these tests.
    return VYX_STATUS_SUCCESS_E;
}

template <uint32_t G>
vyx_status testAggregateCallback(const void* keys, const void* data, const uint32_t* count,
                                 const vyx_drop_aggregate_attr* attr)
{
    if (deliverySink()) {
        deliverySink()(Delivery{G, true, static_cast<const uint8_t*>(keys), static_cast<const uint8_t*>(data),
                                *count, attr});
    }
    return VYX_STATUS_SUCCESS_E;
}

// group must be below 6, the size of both arrays. The returned record's group field always matches
// its callbacks, unlike the mismatched record one rules test builds on purpose.
inline vyx_group_callbacks_record testCallbacks(uint32_t group)
{
    static const vyx_drop_raw_cb raw[] = {testRawCallback<0>, testRawCallback<1>, testRawCallback<2>,
                                          testRawCallback<3>, testRawCallback<4>, testRawCallback<5>};
    static const vyx_drop_aggregate_cb agg[] = {testAggregateCallback<0>, testAggregateCallback<1>,
                                                testAggregateCallback<2>, testAggregateCallback<3>,
                                                testAggregateCallback<4>, testAggregateCallback<5>};
    vyx_group_callbacks_record cbs{};
    cbs.group = static_cast<vyx_drop_reason_group>(group);
    cbs.raw_cb = raw[group];
    cbs.aggregate_cb = agg[group];
    return cbs;
}

// The values the trace and dump tests expect: enable_flag 1, pci_bandwidth 50, both option words
// 1, and everything else, xml_config_path included, zero.
inline vyx_init_params daemonInitParams()
{
    vyx_init_params p{};
    p.enable_flag = 1;
    p.pci_bandwidth = 50;
    p.option_word_48 = 1;
    p.option_word_52 = 1;
    return p;
}

// Sets pull_mode and pull_enable and leaves all other fields zero; the trace shows this as
// push_mode=0 pull_mode=1 push_interval=0 pull_enable=1.
inline vyx_channel_mode_record pullingMode()
{
    vyx_channel_mode_record m{};
    m.pull_mode = 1;
    m.pull_enable = 1;
    return m;
}

// Drives the library as the daemon does and releases whatever is left at the end, so each
// test starts from an uninitialised library.
class Session {
public:
    // params_ is filled by its default member initializer before the body runs, so vyx_init sees
    // the daemon parameters. The status is kept for initStatus rather than checked here.
    Session() { status_ = vyx_init(&params_); }
    // Each group is disabled, unbound and deinitialised first, then channels are destroyed, then
    // the library. The library answers IN_USE for destroying a channel with a bound group and for
    // deinit with channels left. All statuses are ignored, so the teardown carries on past any
    // failure.
    ~Session()
    {
        for (uint32_t g : groups_) {
            vyx_drop_reason_group_disable(static_cast<vyx_drop_reason_group>(g), nullptr);
            vyx_drop_reason_group_unbind(static_cast<vyx_drop_reason_group>(g));
            vyx_drop_reason_group_deinit(static_cast<vyx_drop_reason_group>(g));
        }
        for (uint32_t c : channels_) {
            vyx_user_channel_destroy(c);
        }
        vyx_deinit();
        deliverySink() = nullptr;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    vyx_status initStatus() const { return status_; }

    // A channel in pulling mode; 0 on failure.
    uint32_t channel()
    {
        uint32_t id = 0;
        if (vyx_user_channel_create(VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E, &id) != VYX_STATUS_SUCCESS_E) {
            return 0;
        }
        // The id is recorded before the mode is set, so a channel whose set fails is still
        // destroyed at the end.
        channels_.push_back(id);
        vyx_channel_mode_record mode = pullingMode();
        if (vyx_user_channel_set(id, &mode) != VYX_STATUS_SUCCESS_E) {
            return 0;
        }
        return id;
    }
    // Initialises, binds and enables the group on the channel; true on success.
    bool bind(uint32_t group, uint32_t channel)
    {
        vyx_group_attr_record attr{};
        vyx_group_callbacks_record cbs = testCallbacks(group);
        auto g = static_cast<vyx_drop_reason_group>(group);
        if (vyx_drop_reason_group_init(g, &attr, &cbs) != VYX_STATUS_SUCCESS_E) {
            return false;
        }
        // The group is recorded as soon as init succeeds, so the destructor deinitialises it even
        // if the bind or enable below fails.
        groups_.push_back(group);
        return vyx_drop_reason_group_bind(g, channel) == VYX_STATUS_SUCCESS_E &&
               vyx_drop_reason_group_enable(g, nullptr) == VYX_STATUS_SUCCESS_E;
    }

private:
    vyx_init_params params_ = daemonInitParams();
    vyx_status status_;
    std::vector<uint32_t> channels_;
    std::vector<uint32_t> groups_;
};

}  // namespace test
}  // namespace vyx
