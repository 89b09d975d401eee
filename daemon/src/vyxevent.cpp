/*
 * Turns the drop records that the library hands to its C callbacks into VyxRawEvent and
 * VyxAggregatedEvent values, and passes each one to the sink stored in VyxCallback. It also names
 * drop groups, severities and channel types. Each field is copied from a fixed byte offset, so the
 * offsets here and the record sizes asserted below must agree with the library. For each group
 * number, one raw and one aggregate callback instance is built at compile time, and forGroup looks
 * them up. The callbacks keep the first exception in pendingException and add the records handed
 * over to recordsHandedOver.
 */
#include "vyxevent.h"

#include <syslog.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "vyxchannel.h"

// stringToDropGroup upper-cases its input before matching against these names, so a name here is
// found only while it stays in upper case.
const std::map<vyx_drop_reason_group, std::string> dropGroupStringMap = {
    {VYX_DROP_REASON_GROUP_BUFFER_E, "BUFFER"},
    {VYX_DROP_REASON_GROUP_ACL_E, "ACL"},
    {VYX_DROP_REASON_GROUP_L1_E, "L1"},
    {VYX_DROP_REASON_GROUP_L2_E, "L2"},
    {VYX_DROP_REASON_GROUP_L3_E, "L3"},
    {VYX_DROP_REASON_GROUP_TUNNEL_E, "TUNNEL"},
};

// A number missing here is printed as N/A by severityToString instead of raising an error.
const std::map<vyx_severity, std::string> severityStringMap = {
    {VYX_SEVERITY_NOTICE_E, "Notice"},
    {VYX_SEVERITY_WARN_E, "Warn"},
    {VYX_SEVERITY_ERROR_E, "Error"},
};

// Each name is its enumerator spelled out.
const std::map<vyx_user_channel_type, std::string> userChannelTypeStringMap = {
    {VYX_USER_CHANNEL_TAILDROP_E, "VYX_USER_CHANNEL_TAILDROP_E"},
    {VYX_USER_CHANNEL_CYCLIC_E, "VYX_USER_CHANNEL_CYCLIC_E"},
    {VYX_USER_CHANNEL_AGGREGATE_E, "VYX_USER_CHANNEL_AGGREGATE_E"},
    {VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E, "VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E"},
};

namespace {

// Looked up as a number, so that a value outside the enumeration is never made one.
template <typename Enum>
const std::string* findName(const std::map<Enum, std::string>& names, uint32_t number)
{
    // Keys are compared as uint32_t; this check ensures the conversion drops no bits.
    static_assert(sizeof(Enum) == sizeof(uint32_t), "32-bit library enumeration");
    for (const auto& entry : names) {
        if (static_cast<uint32_t>(entry.first) == number) {
            return &entry.second;
        }
    }
    // Null means the number has no name; each caller decides whether that throws or prints N/A.
    return nullptr;
}

}  // namespace

std::string dropGroupToString(vyx_drop_reason_group group)
{
    const std::string* name = findName(dropGroupStringMap, static_cast<uint32_t>(group));
    if (name == nullptr) {
        // Unlike severityToString, an unnamed group throws here.
        throw std::out_of_range("dropGroupToString: unknown drop reason group");
    }
    return *name;
}

vyx_drop_reason_group stringToDropGroup(std::string name)
{
    // Matches an upper-cased copy, while the message keeps the name as given. For example, "acl"
    // becomes "ACL" and yields VYX_DROP_REASON_GROUP_ACL_E, while "foo" throws with "foo".
    std::string upper = name;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const auto& entry : dropGroupStringMap) {
        if (entry.second == upper) {
            return entry.first;
        }
    }
    throw std::invalid_argument("Invalid drop reason group " + name);
}

std::string severityToString(uint32_t severity)
{
    const std::string* name = findName(severityStringMap, severity);
    return name != nullptr ? *name : std::string("N/A");
}

std::string channelTypeToStringMap(vyx_user_channel_type type)
{
    const std::string* name = findName(userChannelTypeStringMap, static_cast<uint32_t>(type));
    if (name == nullptr) {
        throw std::out_of_range("channelTypeToStringMap: unknown channel type");
    }
    return *name;
}

// Process-wide state shared by every group's callback instance: the two sinks, the first exception
// kept, and a running count of records taken from the library.
std::function<void(const VyxRawEvent&)> VyxChannel::VyxCallback::rawCallback;
std::function<void(const VyxAggregatedEvent&)> VyxChannel::VyxCallback::aggCallback;
std::exception_ptr VyxChannel::VyxCallback::pendingException;
uint64_t VyxChannel::VyxCallback::recordsHandedOver = 0;

namespace {

// The records are read at the library's documented byte positions rather than through
// member names, so the same code reads the vendor's records and the stand-in's alike.
static_assert(sizeof(vyx_reason_record) == 40, "vyx_reason_record layout");

// memcpy reads a value at any byte offset without alignment demands, and returns a copy. For
// example, readAt<uint32_t>(record, 12) takes bytes 12 to 15.
template <typename T>
T readAt(const uint8_t* record, size_t offset)
{
    static_assert(std::is_trivially_copyable<T>::value, "read as bytes");
    T value;
    std::memcpy(&value, record + offset, sizeof(T));
    return value;
}

// Texts the event owns; a null text becomes "N/A".
std::string ownText(const uint8_t* record, size_t offset)
{
    // The text is copied at once, so the event keeps its own string after the callback returns.
    const char* text = readAt<const char*>(record, offset);
    return text != nullptr ? std::string(text) : std::string("N/A");
}

timespec readTimestamp(const uint8_t* record, size_t offset)
{
    timespec ts{};
    // Seconds come from the offset and nanoseconds from 8 bytes later, each read as 64 bits and
    // narrowed to timespec's own types. At offset 56 the pair covers bytes 56 to 71.
    ts.tv_sec = static_cast<decltype(ts.tv_sec)>(readAt<int64_t>(record, offset));
    ts.tv_nsec = static_cast<decltype(ts.tv_nsec)>(readAt<int64_t>(record, offset + 8));
    return ts;
}

// The severity is read as the 32-bit number it is on the wire, whatever value it holds.
VyxDropReason readReason(const uint8_t* record, size_t offset)
{
    VyxDropReason reason;
    // Fields sit at 0, 8, 16 and 24 from the reason's start.
    reason.id = readAt<uint32_t>(record, offset);
    reason.description = readAt<const char*>(record, offset + 8);
    reason.severity = readAt<uint32_t>(record, offset + 16);
    reason.recommendedAction = readAt<const char*>(record, offset + 24);
    return reason;
}

uint32_t reasonId(const uint8_t* record, size_t reasonOffset)
{
    // Only the reason's id, the same value that readReason puts in reason.id.
    return readAt<uint32_t>(record, reasonOffset);
}

// Packet pointer at byte 0, its size at byte 8; the pointer is not read for size 0.
void copyPacket(VyxRawEvent& event, const uint8_t* record)
{
    // The size is read first, so a record with no packet never has its pointer followed.
    uint32_t size = readAt<uint32_t>(record, 8);
    if (size == 0) {
        return;
    }
    const uint8_t* bytes = readAt<const uint8_t*>(record, 0);
    // A null pointer with a nonzero size also leaves packet empty instead of copying.
    if (bytes == nullptr) {
        return;
    }
    // Copies size bytes (128, say) into storage the event owns.
    event.packet.assign(bytes, bytes + size);
}

// --- raw records

template <typename RawInfo>
void fillRaw(VyxRawEvent& event, const uint8_t* record);

template <>
void fillRaw<vyx_L1_drop_raw_info>(VyxRawEvent& event, const uint8_t* record)
{
    // An L1 record has no packet: the port is at 0, the timestamp at 8 and the reason at 24, in 64
    // bytes.
    event.ingressPort = readAt<uint32_t>(record, 0);
    event.timestamp = readTimestamp(record, 8);
    event.reason = readReason(record, 24);
}

// L2, router and tunnel records share one layout.
void fillPacketRaw(VyxRawEvent& event, const uint8_t* record)
{
    // Layout: packet pointer at 0, size at 8, port at 12, reason at 16, timestamp at 56, within 80
    // bytes.
    copyPacket(event, record);
    event.ingressPort = readAt<uint32_t>(record, 12);
    event.reason = readReason(record, 16);
    event.timestamp = readTimestamp(record, 56);
}

template <>
void fillRaw<vyx_L2_drop_raw_info>(VyxRawEvent& event, const uint8_t* record)
{
    fillPacketRaw(event, record);
}

template <>
void fillRaw<vyx_router_drop_raw_info>(VyxRawEvent& event, const uint8_t* record)
{
    fillPacketRaw(event, record);
}

template <>
void fillRaw<vyx_tunnel_drop_raw_info>(VyxRawEvent& event, const uint8_t* record)
{
    fillPacketRaw(event, record);
}

template <>
void fillRaw<vyx_acl_drop_raw_info>(VyxRawEvent& event, const uint8_t* record)
{
    // ACL records add the record value at 24 and the table name and rule texts at 32 and 40. This
    // moves the timestamp to 48 and the reason to 72, within 112 bytes.
    copyPacket(event, record);
    event.ingressPort = readAt<uint32_t>(record, 12);
    event.aclRecordValue = readAt<uint64_t>(record, 24);
    event.aclTableName = ownText(record, 32);
    event.aclRule = ownText(record, 40);
    event.timestamp = readTimestamp(record, 48);
    event.reason = readReason(record, 72);
}

template <>
void fillRaw<vyx_buffer_drop_raw_info>(VyxRawEvent& event, const uint8_t* record)
{
    copyPacket(event, record);
    event.ingressPort = readAt<uint32_t>(record, 12);
    event.egressPort = readAt<uint32_t>(record, 16);
    // tc is one byte at 20, just after the egress port.
    event.tc = readAt<uint8_t>(record, 20);
    event.reason = readReason(record, 24);
    event.timestamp = readTimestamp(record, 64);
    // tcValid is a single byte at 88, after the timestamp.
    event.tcValid = readAt<uint8_t>(record, 88);
    event.originalOccupancy = readAt<uint16_t>(record, 96);
    event.originalLatency = readAt<uint32_t>(record, 100);
    // a raw record carries no watermarks
    event.tcWatermark = 0xFFFF;
    event.latencyWatermark = 0xFFFFFF;
    // dropReasonId repeats the reason id at offset 24. eventKind is 0 here and 1 in the aggregate
    // buffer data, which tells the two apart.
    event.dropReasonId = reasonId(record, 24);
    event.eventKind = 0;
}

// --- aggregate keys

template <typename Key>
void fillAggKey(VyxAggregatedEvent& event, const uint8_t* key);

template <>
void fillAggKey<vyx_L1_drop_aggregate_key>(VyxAggregatedEvent& event, const uint8_t* key)
{
    event.type = AggEventType::L1;
    // An L1 key is only its 4-byte port.
    event.port = readAt<uint32_t>(key, 0);
}

// The flow part shared by every packet group's key.
void fillFlowKey(VyxAggregatedEvent& event, const uint8_t* key)
{
    event.type = AggEventType::PACKET;
    // Flow layout: IP texts at 0 and 8, protocol at 16, ports at 20 and 24, noIpInfo at 32, port
    // at 36, vlan at 48, ethertype at 50, then the destination and source MAC at 52 and 58.
    event.srcIp = readAt<const char*>(key, 0);
    event.dstIp = readAt<const char*>(key, 8);
    event.ipProto = readAt<uint8_t>(key, 16);
    event.srcPort = readAt<uint32_t>(key, 20);
    event.dstPort = readAt<uint32_t>(key, 24);
    // Any nonzero byte counts as true.
    event.noIpInfo = readAt<uint8_t>(key, 32) != 0;
    event.port = readAt<uint32_t>(key, 36);
    event.vlan = readAt<uint16_t>(key, 48);
    event.ethType = readAt<uint16_t>(key, 50);
    std::memcpy(event.dmac, key + 52, sizeof(event.dmac));
    std::memcpy(event.smac, key + 58, sizeof(event.smac));
}

void fillPacketKey(VyxAggregatedEvent& event, const uint8_t* key)
{
    fillFlowKey(event, key);
    // Packet keys put the reason right after the flow part, at 64.
    event.reason = readReason(key, 64);
}

template <>
void fillAggKey<vyx_L2_drop_aggregate_key>(VyxAggregatedEvent& event, const uint8_t* key)
{
    fillPacketKey(event, key);
}

template <>
void fillAggKey<vyx_router_drop_aggregate_key>(VyxAggregatedEvent& event, const uint8_t* key)
{
    fillPacketKey(event, key);
}

template <>
void fillAggKey<vyx_tunnel_drop_aggregate_key>(VyxAggregatedEvent& event, const uint8_t* key)
{
    fillPacketKey(event, key);
}

template <>
void fillAggKey<vyx_buffer_drop_aggregate_key>(VyxAggregatedEvent& event, const uint8_t* key)
{
    fillPacketKey(event, key);
    // Buffer keys also fill dropReasonId, so aggregate buffer events carry it just as raw ones do.
    event.dropReasonId = reasonId(key, 64);
}

template <>
void fillAggKey<vyx_acl_drop_aggregate_key>(VyxAggregatedEvent& event, const uint8_t* key)
{
    // ACL keys share the flow part but put the record value, table name and rule at 64, 72 and 80,
    // which moves the reason to 88.
    fillFlowKey(event, key);
    event.aclRecordValue = readAt<uint64_t>(key, 64);
    event.aclTableName = ownText(key, 72);
    event.aclRule = ownText(key, 80);
    event.reason = readReason(key, 88);
}

// --- aggregate data

template <typename Data>
void fillAggData(VyxAggregatedEvent& event, const uint8_t* data);

template <>
void fillAggData<vyx_L1_drop_aggregate_data>(VyxAggregatedEvent& event, const uint8_t* data)
{
    // Only the first 48 of the 200 data bytes are read: a state byte, two texts and three
    // counters.
    event.portUp = readAt<uint8_t>(data, 0) != 0;
    event.downReason = ownText(data, 8);
    event.downDescription = ownText(data, 16);
    event.stateChangeCount = readAt<uint64_t>(data, 24);
    event.symbolErrorCount = readAt<uint64_t>(data, 32);
    event.fcsErrorCount = readAt<uint64_t>(data, 40);
}

void fillCount(VyxAggregatedEvent& event, const uint8_t* data)
{
    // Every packet group's data holds its count at byte 32.
    event.count = readAt<uint64_t>(data, 32);
}

template <>
void fillAggData<vyx_L2_drop_aggregate_data>(VyxAggregatedEvent& event, const uint8_t* data)
{
    fillCount(event, data);
}

template <>
void fillAggData<vyx_router_drop_aggregate_data>(VyxAggregatedEvent& event, const uint8_t* data)
{
    fillCount(event, data);
}

template <>
void fillAggData<vyx_tunnel_drop_aggregate_data>(VyxAggregatedEvent& event, const uint8_t* data)
{
    fillCount(event, data);
}

template <>
void fillAggData<vyx_acl_drop_aggregate_data>(VyxAggregatedEvent& event, const uint8_t* data)
{
    fillCount(event, data);
}

template <>
void fillAggData<vyx_buffer_drop_aggregate_data>(VyxAggregatedEvent& event, const uint8_t* data)
{
    fillCount(event, data);
    // Buffer data adds the tc validity flag, tc and both watermarks after the count.
    event.tcValid = readAt<uint8_t>(data, 40);
    event.tc = readAt<uint8_t>(data, 48);
    event.tcWatermark = readAt<uint16_t>(data, 56);
    event.latencyWatermark = readAt<uint32_t>(data, 60);
    // an aggregate record carries no figures at the drop
    event.originalOccupancy = 0xFFFF;
    event.originalLatency = 0xFFFFFF;
    event.eventKind = 1;
}

// Record sizes set the step from one record to the next.
static_assert(sizeof(vyx_L1_drop_raw_info) == 64, "record size");
static_assert(sizeof(vyx_L2_drop_raw_info) == 80, "record size");
static_assert(sizeof(vyx_router_drop_raw_info) == 80, "record size");
static_assert(sizeof(vyx_tunnel_drop_raw_info) == 80, "record size");
static_assert(sizeof(vyx_acl_drop_raw_info) == 112, "record size");
static_assert(sizeof(vyx_buffer_drop_raw_info) == 104, "record size");
static_assert(sizeof(vyx_L1_drop_aggregate_key) == 4, "record size");
static_assert(sizeof(vyx_L2_drop_aggregate_key) == 104, "record size");
static_assert(sizeof(vyx_router_drop_aggregate_key) == 104, "record size");
static_assert(sizeof(vyx_tunnel_drop_aggregate_key) == 104, "record size");
static_assert(sizeof(vyx_buffer_drop_aggregate_key) == 104, "record size");
static_assert(sizeof(vyx_acl_drop_aggregate_key) == 128, "record size");
static_assert(sizeof(vyx_L1_drop_aggregate_data) == 200, "record size");
static_assert(sizeof(vyx_L2_drop_aggregate_data) == 40, "record size");
static_assert(sizeof(vyx_router_drop_aggregate_data) == 40, "record size");
static_assert(sizeof(vyx_tunnel_drop_aggregate_data) == 40, "record size");
static_assert(sizeof(vyx_acl_drop_aggregate_data) == 48, "record size");
static_assert(sizeof(vyx_buffer_drop_aggregate_data) == 64, "record size");

template <typename Record>
const uint8_t* recordAt(const void* first, uint32_t index)
{
    // Index times record size, computed in size_t so a large index cannot overflow 32 bits. For
    // example, record 3 of an 80-byte L2 raw array starts at byte 240.
    return static_cast<const uint8_t*>(first) + static_cast<size_t>(index) * sizeof(Record);
}

// Keeps the first exception of a pull; a later one adds nothing the caller could act on.
void keepException(std::exception_ptr error)
{
    // An empty pendingException means none has been kept yet; any later exception is dropped here.
    if (!VyxChannel::VyxCallback::pendingException) {
        VyxChannel::VyxCallback::pendingException = std::move(error);
    }
}

// The library takes out every record it hands over, also those after a failed one: all of them
// count. Records for an empty sink are discarded by design and do not.
void countHandedOver(uint32_t count, bool toSink)
{
    if (toSink) {
        VyxChannel::VyxCallback::recordsHandedOver += count;
    }
}

// The group whose aggregate records have this key type, by the one table of record types.
template <typename Key, size_t... Group>
constexpr int groupOfAggregateKey(std::index_sequence<Group...>)
{
    // The fold compares every group index in turn, and a match overwrites found. If several groups
    // shared a key type, the highest index would win; -1 stays when none matches.
    int found = -1;
    ((found = std::is_same<Key, typename VyxGroupRecords<static_cast<vyx_drop_reason_group>(Group)>::AggregateKey>::value
                  ? static_cast<int>(Group)
                  : found),
     ...);
    return found;
}

// The tables below are indexed by group number, from 0 to VYX_DROP_REASON_GROUP_TUNNEL_E.
constexpr size_t kGroupCount = VYX_DROP_REASON_GROUP_TUNNEL_E + 1;

// A null pointer from the library loses the call's records: say so, since nothing else will.
void logNullRecords(const char* kind, vyx_drop_reason_group group, const char* pointers)
{
    // dropGroupToString throws for an unknown group; both callers call this inside their try,
    // which catches it.
    syslog(LOG_ERR, "Lost %s drop records of group %s: the library passed a null %s pointer", kind,
           dropGroupToString(group).c_str(), pointers);
}

}  // namespace

template <vyx_drop_reason_group Group, typename RawInfo>
vyx_status VyxChannel::VyxCallback::VyxRawCallback(const void* records, const uint32_t* count)
{
    // Nothing may unwind into the library's C frames: stop this call's records at the first
    // exception and leave it for pull to rethrow.
    try {
        // A null count, or null records while records are due, returns before anything is counted,
        // so recordsHandedOver leaves that call out.
        if (count == nullptr || (records == nullptr && *count != 0)) {
            logNullRecords("raw", Group, "records or count");
            return VYX_STATUS_SUCCESS_E;
        }
        // the count is read again before every record, as the library may change it meanwhile
        for (uint32_t i = 0; i < *count; ++i) {
            // A fresh zeroed event per record, so no field carries over from the previous one.
            VyxRawEvent event{};
            event.dropGroup = Group;
            fillRaw<RawInfo>(event, recordAt<RawInfo>(records, i));
            // Without a sink, the record is still decoded but goes nowhere and is not counted.
            if (rawCallback) {
                rawCallback(event);
            }
        }
    } catch (...) {
        // An exception ends this call's loop, yet the whole count is still added below. With a
        // count of 5 and a throw at index 2, records 0 and 1 reach the sink, the rest do not, and
        // 5 is added.
        keepException(std::current_exception());
    }
    countHandedOver(*count, static_cast<bool>(rawCallback));
    // Success is always returned, so the library goes on whatever happened here.
    return VYX_STATUS_SUCCESS_E;
}

template <typename Key, typename Data, typename Attr>
vyx_status VyxChannel::VyxCallback::VyxAggCallback(const void* keys, const void* data, const uint32_t* count,
                                                    const Attr* /*attr*/)
{
    // Found at compile time; the assert rejects a key type that no group in VyxGroupRecords uses.
    constexpr int group = groupOfAggregateKey<Key>(std::make_index_sequence<kGroupCount>());
    static_assert(group >= 0, "an aggregate key type of the group table");
    try {
        // Both arrays must be present when the count is nonzero; they are walked in step, key i
        // with data i.
        if (count == nullptr || ((keys == nullptr || data == nullptr) && *count != 0)) {
            logNullRecords("aggregate", static_cast<vyx_drop_reason_group>(group), "keys, data or count");
            return VYX_STATUS_SUCCESS_E;
        }
        for (uint32_t i = 0; i < *count; ++i) {
            VyxAggregatedEvent event{};
            fillAggKey<Key>(event, recordAt<Key>(keys, i));
            fillAggData<Data>(event, recordAt<Data>(data, i));
            if (aggCallback) {
                aggCallback(event);
            }
        }
    } catch (...) {
        keepException(std::current_exception());
    }
    // Same counting rule as the raw path, with aggCallback as the sink.
    countHandedOver(*count, static_cast<bool>(aggCallback));
    return VYX_STATUS_SUCCESS_E;
}

namespace {

using Instances = VyxChannel::VyxCallback::Instances;

template <vyx_drop_reason_group Group>
constexpr Instances instancesOf()
{
    using Records = VyxGroupRecords<Group>;
    // The raw and aggregate instances for one group, both typed from its VyxGroupRecords entry.
    return {&VyxChannel::VyxCallback::VyxRawCallback<Group, typename Records::RawInfo>,
            &VyxChannel::VyxCallback::VyxAggCallback<typename Records::AggregateKey, typename Records::AggregateData,
                                                     vyx_drop_aggregate_attr>};
}

// The twelve instances handed to the library, indexed by group.
template <size_t... Group>
constexpr std::array<Instances, sizeof...(Group)> instanceTable(std::index_sequence<Group...>)
{
    // The pack expansion makes one entry per group number, so entry i belongs to group i.
    return {{instancesOf<static_cast<vyx_drop_reason_group>(Group)>()...}};
}

// Built at compile time, so forGroup does nothing beyond a bounds check and an index.
constexpr std::array<Instances, kGroupCount> kInstances = instanceTable(std::make_index_sequence<kGroupCount>());

}  // namespace

VyxChannel::VyxCallback::Instances VyxChannel::VyxCallback::forGroup(vyx_drop_reason_group group)
{
    const uint32_t index = static_cast<uint32_t>(group);
    // A number at or past the table's size, such as kGroupCount itself, yields a pair of null
    // pointers instead of reading past the table.
    if (index >= kInstances.size()) {
        return {nullptr, nullptr};
    }
    return kInstances[index];
}
