#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <json/json.h>
#include <vyx/vyx.h>

#include "vyxevent.h"

class VyxChannelIf {
public:
    virtual ~VyxChannelIf() = default;
    virtual bool create() = 0;
    virtual bool setDropGroupReason(vyx_drop_reason_group group) = 0;
    virtual bool deleteDropGroupReason(vyx_drop_reason_group group) = 0;
    virtual bool destroy() = 0;
    // An empty sink means the caller wants no event of that kind.
    virtual bool pull(const std::function<void(const VyxRawEvent&)>& rawSink,
                      const std::function<void(const VyxAggregatedEvent&)>& aggSink) = 0;
    // The library's status of the last pull; success when that pull did not need the library.
    virtual vyx_status getLastPullStatus() const = 0;
    // The records the library took out for the sinks in the last pull, whether or not a sink
    // kept them: the ones a reply then fails to show are lost.
    virtual uint64_t getLastPullRecordCount() const = 0;
    // The reply of the last pull was not sent: puts the L1 port readings back as they were
    // before that pull, so that the next one reports its changes again. Allocates nothing.
    virtual void restoreL1Readings() = 0;
    virtual timespec getLastTimePoll() = 0;
    virtual Json::Value toJSON() const = 0;
};

class VyxChannelFactoryIf {
public:
    virtual ~VyxChannelFactoryIf() = default;
    virtual std::unique_ptr<VyxChannelIf> createChannel(const std::string& name,
                                                        vyx_user_channel_type type) = 0;
};

class VyxChannelFactory : public VyxChannelFactoryIf {
public:
    // Builds the object only; the library channel is made by VyxChannelIf::create.
    std::unique_ptr<VyxChannelIf> createChannel(const std::string& name,
                                                vyx_user_channel_type type) override;
};

// Current time in the UTC time base.
timespec getTimeStamp();

// Set from process start until the end of the first VyxChannel::pullL1Aggregated of the
// process, on whichever channel: only that pull also reports the unchanged ports.
extern bool firstL1Pull;

// The library's record types of each drop-reason group. A group's pair of callbacks are the
// instances over these types, and the library gets exactly that pair for the group: the one
// table both the instances and the wiring come from.
template <vyx_drop_reason_group Group>
struct VyxGroupRecords;

template <>
struct VyxGroupRecords<VYX_DROP_REASON_GROUP_BUFFER_E> {
    using RawInfo = vyx_buffer_drop_raw_info;
    using AggregateKey = vyx_buffer_drop_aggregate_key;
    using AggregateData = vyx_buffer_drop_aggregate_data;
};

template <>
struct VyxGroupRecords<VYX_DROP_REASON_GROUP_ACL_E> {
    using RawInfo = vyx_acl_drop_raw_info;
    using AggregateKey = vyx_acl_drop_aggregate_key;
    using AggregateData = vyx_acl_drop_aggregate_data;
};

template <>
struct VyxGroupRecords<VYX_DROP_REASON_GROUP_L1_E> {
    using RawInfo = vyx_L1_drop_raw_info;
    using AggregateKey = vyx_L1_drop_aggregate_key;
    using AggregateData = vyx_L1_drop_aggregate_data;
};

template <>
struct VyxGroupRecords<VYX_DROP_REASON_GROUP_L2_E> {
    using RawInfo = vyx_L2_drop_raw_info;
    using AggregateKey = vyx_L2_drop_aggregate_key;
    using AggregateData = vyx_L2_drop_aggregate_data;
};

template <>
struct VyxGroupRecords<VYX_DROP_REASON_GROUP_L3_E> {
    using RawInfo = vyx_router_drop_raw_info;
    using AggregateKey = vyx_router_drop_aggregate_key;
    using AggregateData = vyx_router_drop_aggregate_data;
};

template <>
struct VyxGroupRecords<VYX_DROP_REASON_GROUP_TUNNEL_E> {
    using RawInfo = vyx_tunnel_drop_raw_info;
    using AggregateKey = vyx_tunnel_drop_aggregate_key;
    using AggregateData = vyx_tunnel_drop_aggregate_data;
};

class VyxChannel : public VyxChannelIf {
public:
    VyxChannel(const std::string& name, vyx_user_channel_type type);
    // Releases nothing in the library: a channel deleted without destroy() stays there.
    ~VyxChannel() override = default;

    bool create() override;
    bool setDropGroupReason(vyx_drop_reason_group group) override;
    bool deleteDropGroupReason(vyx_drop_reason_group group) override;
    bool destroy() override;
    bool pull(const std::function<void(const VyxRawEvent&)>& rawSink,
              const std::function<void(const VyxAggregatedEvent&)>& aggSink) override;
    vyx_status getLastPullStatus() const override;
    uint64_t getLastPullRecordCount() const override;
    void restoreL1Readings() override;
    timespec getLastTimePoll() override;
    Json::Value toJSON() const override;

    // The library step of pull on its own; the sinks are not installed here.
    bool vyxPull(const std::function<void(const VyxRawEvent&)>& rawSink,
                 const std::function<void(const VyxAggregatedEvent&)>& aggSink);

    // L1 port snapshots: the layer-1 pull, in vyxchannell1.cpp.
    void fillL1AggEventsCache();
    void pullL1Aggregated(const std::function<void(const VyxAggregatedEvent&)>& aggSink);

    // The functions the library calls back during vyx_user_channel_pull, one raw and one
    // aggregate instance per drop-reason group (made beside the event records, reached through
    // forGroup), and the sinks of the pull in progress. The callbacks always return 0 to the
    // library.
    struct VyxCallback {
        // records: the first of *count RawInfo records, back to back.
        template <vyx_drop_reason_group Group, typename RawInfo>
        static vyx_status VyxRawCallback(const void* records, const uint32_t* count);

        // keys and data: the first of *count Key and Data records; key i goes with data i.
        template <typename Key, typename Data, typename Attr>
        static vyx_status VyxAggCallback(const void* keys, const void* data, const uint32_t* count,
                                         const Attr* attr);

        // The pair of instances over the group's VyxGroupRecords types; both null for a value
        // outside the six groups.
        struct Instances {
            vyx_drop_raw_cb raw;
            vyx_drop_aggregate_cb aggregate;
        };
        static Instances forGroup(vyx_drop_reason_group group);

        static std::function<void(const VyxRawEvent&)> rawCallback;
        static std::function<void(const VyxAggregatedEvent&)> aggCallback;
        // The first exception a callback stopped during the pull in progress; it must not
        // cross the library's C frames, so pull rethrows it once the library has returned.
        static std::exception_ptr pendingException;
        // Records handed over during the pull in progress to a sink that was set.
        static uint64_t recordsHandedOver;
    };

protected:
    std::string channelName;
    uint32_t channelId;
    vyx_user_channel_type channelType;
    std::set<vyx_drop_reason_group> dropGroups;
    timespec lastTimePoll{};
    vyx_status lastPullStatus = VYX_STATUS_SUCCESS_E;
    uint64_t lastPullRecords = 0;
    // Last L1 snapshot of every port, keyed by Linux interface index.
    std::map<int, VyxAggregatedEvent> l1AggEventsCache;
    // What the last pull replaced in l1AggEventsCache: each port's entry before it, or nullopt
    // for a port it read for the first time.
    std::map<int, std::optional<VyxAggregatedEvent>> l1ReadingsBeforePull;
    // Whether the last pull was the one that cleared firstL1Pull.
    bool l1PullEndedFirstPull = false;
};
