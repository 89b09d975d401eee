/*
 * Wraps one library user channel whose drop-reason groups report events through static callbacks.
 * create makes the channel, sets pulling mode and takes the first L1 port snapshot.
 * setDropGroupReason and deleteDropGroupReason walk a group through init, bind, enable and back,
 * and dropGroups records which groups completed. pull installs the caller's sinks into the static
 * VyxCallback members for its own duration, because the callbacks reach them only there. With the
 * L1 group bound, aggregated rows come from port snapshots rather than the library. destroy
 * removes every bound group before the channel itself.
 */
#include "vyxchannel.h"

#include <syslog.h>

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

// channelId holds this until vyx_user_channel_create writes the library's id into it.
constexpr uint32_t kNoChannelId = 0xFFFFFFFF;

// Records for the library are filled at its documented byte positions, like the records
// it hands back (see vyxevent.cpp).
template <typename Record, typename T>
void writeAt(Record& record, size_t offset, const T& value)
{
    // The bytes are copied with memcpy, so both types must be trivially copyable; the caller must
    // pick an offset that leaves sizeof(T) bytes inside the record.
    static_assert(std::is_trivially_copyable<Record>::value && std::is_trivially_copyable<T>::value,
                  "written as bytes");
    static_assert(sizeof(T) <= sizeof(Record), "field inside the record");
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + offset, &value, sizeof(T));
}

// The offsets used below assume these sizes: the last field starts at 16 and takes 8 bytes, so 16
// + 8 = 24. A library whose layout differs fails the build here instead of writing past a record.
static_assert(sizeof(vyx_channel_mode_record) == 24, "vyx_channel_mode_record layout");
static_assert(sizeof(vyx_group_attr_record) == 24, "vyx_group_attr_record layout");
static_assert(sizeof(vyx_group_callbacks_record) == 24, "vyx_group_callbacks_record layout");

// The two words set to 1 select pulling mode.
vyx_channel_mode_record pullingModeRecord()
{
    vyx_channel_mode_record record;
    // Zeroing first makes every byte other than the two words written below 0, padding included.
    std::memset(&record, 0, sizeof(record));
    writeAt(record, 4, uint32_t{1});
    writeAt(record, 12, uint32_t{1});
    return record;
}

vyx_group_attr_record groupAttrRecord()
{
    // An all-zero record is handed to vyx_drop_reason_group_init.
    vyx_group_attr_record record;
    std::memset(&record, 0, sizeof(record));
    return record;
}

vyx_group_callbacks_record groupCallbacksRecord(vyx_drop_reason_group group)
{
    vyx_group_callbacks_record record;
    std::memset(&record, 0, sizeof(record));
    // Layout: the group id as a 32-bit word at 0, the raw callback at 8 and the aggregate callback
    // at 16.
    writeAt(record, 0, static_cast<uint32_t>(group));
    // an unknown group gets no callbacks
    const VyxChannel::VyxCallback::Instances callbacks = VyxChannel::VyxCallback::forGroup(group);
    // Both pointers must be 8 bytes to fill 8..15 and 16..23 exactly.
    static_assert(sizeof(callbacks.raw) == 8 && sizeof(callbacks.aggregate) == 8, "8-byte callback pointers");
    writeAt(record, 8, callbacks.raw);
    writeAt(record, 16, callbacks.aggregate);
    return record;
}

// Installs the sinks of one pull and empties them on every way out of it.
class SinkScope {
public:
    SinkScope(const std::function<void(const VyxRawEvent&)>& rawSink,
              const std::function<void(const VyxAggregatedEvent&)>& aggSink)
    {
        // Counters from an earlier pull are dropped before this pull's sinks go in.
        VyxChannel::VyxCallback::pendingException = nullptr;
        VyxChannel::VyxCallback::recordsHandedOver = 0;
        try {
            VyxChannel::VyxCallback::rawCallback = rawSink;
            VyxChannel::VyxCallback::aggCallback = aggSink;
        } catch (...) {
            // a copy that fails here must not leave the other sink installed after pull
            clear();
            throw;
        }
    }
    // Runs on every exit from pull, including a false return and an exception rethrown by vyxPull,
    // so no sink outlives its pull.
    ~SinkScope() { clear(); }
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;

private:
    // The sinks, the stopped exception and the record count are all reset together, leaving the
    // static state as a new pull expects it.
    static void clear()
    {
        VyxChannel::VyxCallback::rawCallback = nullptr;
        VyxChannel::VyxCallback::aggCallback = nullptr;
        VyxChannel::VyxCallback::pendingException = nullptr;
        VyxChannel::VyxCallback::recordsHandedOver = 0;
    }
};

}  // namespace

timespec getTimeStamp()
{
    timespec now{};
    // now starts zeroed, so the result is all zero if timespec_get does not fill it.
    timespec_get(&now, TIME_UTC);
    return now;
}

std::unique_ptr<VyxChannelIf> VyxChannelFactory::createChannel(const std::string& name, vyx_user_channel_type type)
{
    return std::make_unique<VyxChannel>(name, type);
}

VyxChannel::VyxChannel(const std::string& name, vyx_user_channel_type type)
    : channelName(name), channelId(kNoChannelId), channelType(type)
{
}

bool VyxChannel::create()
{
    // On success the library writes the new id into channelId.
    vyx_status status = vyx_user_channel_create(channelType, &channelId);
    if (status != 0) {
        syslog(LOG_ERR, "Failed to create channel %s, status %d", channelName.c_str(), static_cast<int>(status));
        return false;
    }
    vyx_channel_mode_record mode = pullingModeRecord();
    status = vyx_user_channel_set(channelId, &mode);
    // The channel already exists in the library at this point; a false return leaves it there with
    // channelId set.
    if (status != 0) {
        syslog(LOG_ERR, "Failed to set pulling mode on channel %s, status %d", channelName.c_str(),
               static_cast<int>(status));
        return false;
    }
    // groups are bound only after create, so the snapshot is taken for every channel
    fillL1AggEventsCache();
    syslog(LOG_NOTICE, "Created channel %s", channelName.c_str());
    // Counts as the first poll, so the time is measured from creation.
    lastTimePoll = getTimeStamp();
    return true;
}

bool VyxChannel::setDropGroupReason(vyx_drop_reason_group group)
{
    // A group that is already bound is left alone and reported as success.
    if (dropGroups.count(group) != 0) {
        return true;
    }
    const std::string groupName = dropGroupToString(group);
    vyx_group_attr_record attr = groupAttrRecord();
    vyx_group_callbacks_record callbacks = groupCallbacksRecord(group);
    vyx_status status = vyx_drop_reason_group_init(group, &attr, &callbacks);
    // A failure at any step leaves the group out of dropGroups, so a later call repeats all three
    // steps.
    if (status != 0) {
        syslog(LOG_ERR, "Failed to initialize drop reason group %s for channel %s, status %d", groupName.c_str(),
               channelName.c_str(), static_cast<int>(status));
        return false;
    }
    status = vyx_drop_reason_group_bind(group, channelId);
    if (status != 0) {
        syslog(LOG_ERR, "Failed to bind drop reason group %s for channel %s, status %d", groupName.c_str(),
               channelName.c_str(), static_cast<int>(status));
        return false;
    }
    status = vyx_drop_reason_group_enable(group, nullptr);
    if (status != 0) {
        syslog(LOG_ERR, "Failed to enable drop reason group %s for channel %s, status %d", groupName.c_str(),
               channelName.c_str(), static_cast<int>(status));
        return false;
    }
    dropGroups.insert(group);
    syslog(LOG_NOTICE, "Drop group reason %s bound to channel %s", groupName.c_str(), channelName.c_str());
    return true;
}

bool VyxChannel::deleteDropGroupReason(vyx_drop_reason_group group)
{
    const std::string groupName = dropGroupToString(group);
    // Removing an unbound group is a warning, not a failure.
    if (dropGroups.count(group) == 0) {
        syslog(LOG_WARNING, "Tried to remove drop group %s which is not bound to channel %s", groupName.c_str(),
               channelName.c_str());
        return true;
    }
    // Stops at the first failing step; the group stays in dropGroups, so a later call or destroy
    // tries again.
    vyx_status status = vyx_drop_reason_group_disable(group, nullptr);
    if (status != 0) {
        syslog(LOG_ERR, "Failed to disable drop group %s on channel %s, status %d", groupName.c_str(),
               channelName.c_str(), static_cast<int>(status));
        return false;
    }
    status = vyx_drop_reason_group_unbind(group);
    if (status != 0) {
        syslog(LOG_ERR, "Failed to unbind drop group %s on channel %s, status %d", groupName.c_str(),
               channelName.c_str(), static_cast<int>(status));
        return false;
    }
    status = vyx_drop_reason_group_deinit(group);
    if (status != 0) {
        syslog(LOG_ERR, "Failed to de-initialize drop group %s on channel %s, status %d", groupName.c_str(),
               channelName.c_str(), static_cast<int>(status));
        return false;
    }
    dropGroups.erase(group);
    syslog(LOG_NOTICE, "Drop group reason %s unbound from channel %s", groupName.c_str(), channelName.c_str());
    return true;
}

bool VyxChannel::destroy()
{
    bool ok = true;
    // A copy, because each deleteDropGroupReason erases from dropGroups during the loop.
    const std::set<vyx_drop_reason_group> groups = dropGroups;
    // Called through the interface so that a derived class's override is used.
    VyxChannelIf& self = *this;
    for (vyx_drop_reason_group group : groups) {
        // Keeping ok on the right means every group is still tried after one fails.
        ok = self.deleteDropGroupReason(group) && ok;
    }
    // The channel is destroyed even when a group failed, and false is returned then.
    vyx_status status = vyx_user_channel_destroy(channelId);
    if (status != 0) {
        syslog(LOG_ERR, "Failed to destroy channel %s, status %d", channelName.c_str(), static_cast<int>(status));
        return false;
    }
    if (!ok) {
        return false;
    }
    syslog(LOG_NOTICE, "Destroyed channel %s", channelName.c_str());
    return true;
}

bool VyxChannel::pull(const std::function<void(const VyxRawEvent&)>& rawSink,
                      const std::function<void(const VyxAggregatedEvent&)>& aggSink)
{
    // Per-pull results start as success with no records, which is what an L1 pull that skips the
    // library reports.
    lastPullStatus = VYX_STATUS_SUCCESS_E;
    lastPullRecords = 0;
    // a pull that ends before its port rows has no readings to put back
    l1ReadingsBeforePull.clear();
    l1PullEndedFirstPull = false;
    SinkScope sinks(rawSink, aggSink);
    // With L1 bound and rawSink empty, the library is not pulled at all.
    if (dropGroups.count(VYX_DROP_REASON_GROUP_L1_E) != 0) {
        // the library is pulled only for raw records; L1 rows come from the port snapshots
        if (rawSink && !vyxPull(rawSink, aggSink)) {
            return false;
        }
        if (aggSink) {
            pullL1Aggregated(aggSink);
        }
    } else if (!vyxPull(rawSink, aggSink)) {
        return false;
    }
    lastTimePoll = getTimeStamp();
    return true;
}

bool VyxChannel::vyxPull(const std::function<void(const VyxRawEvent&)>& /*rawSink*/,
                         const std::function<void(const VyxAggregatedEvent&)>& /*aggSink*/)
{
    // Repeated here because vyxPull can run without SinkScope.
    VyxCallback::pendingException = nullptr;
    VyxCallback::recordsHandedOver = 0;
    vyx_status status = VYX_STATUS_ERROR_E;
    try {
        status = vyx_user_channel_pull(channelId);
    } catch (...) {
        // No C library throws, but one written in C++ may let an exception out after it took
        // the records out: what the sinks were handed counts as taken.
        lastPullRecords += std::exchange(VyxCallback::recordsHandedOver, 0);
        VyxCallback::pendingException = nullptr;
        throw;
    }
    // exchange both reads and clears, so the statics are clean for the next pull.
    std::exception_ptr failure = std::exchange(VyxCallback::pendingException, nullptr);
    const uint64_t handedOver = std::exchange(VyxCallback::recordsHandedOver, 0);
    lastPullStatus = status;
    // a failed library pull keeps its records for the next one
    if (status == 0) {
        lastPullRecords += handedOver;
    }
    if (status != 0) {
        syslog(LOG_ERR, "Failed to pull channel %s, status %d", channelName.c_str(), static_cast<int>(status));
    }
    if (failure) {
        // raised by a callback inside the library; it reaches the caller only now
        std::rethrow_exception(failure);
    }
    // Reached only with no stopped exception; true only for status 0.
    return status == 0;
}

vyx_status VyxChannel::getLastPullStatus() const
{
    return lastPullStatus;
}

uint64_t VyxChannel::getLastPullRecordCount() const
{
    return lastPullRecords;
}

timespec VyxChannel::getLastTimePoll()
{
    return lastTimePoll;
}

Json::Value VyxChannel::toJSON() const
{
    Json::Value description(Json::objectValue);
    description["id"] = Json::Value(static_cast<Json::UInt>(channelId));
    // polling_interval carries the channel type as an integer.
    description["polling_interval"] = Json::Value(static_cast<Json::Int>(channelType));
    // Stays null when no group is bound; the first append turns it into an array.
    Json::Value groups(Json::nullValue);
    for (vyx_drop_reason_group group : dropGroups) {
        groups.append(dropGroupToString(group));
    }
    description["drop_category_list"] = groups;
    description["type"] = channelTypeToStringMap(channelType);
    return description;
}
