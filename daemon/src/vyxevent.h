#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <vyx/vyx.h>

// Names of the library's enumerations, built once before main and only read afterwards.
extern const std::map<vyx_drop_reason_group, std::string> dropGroupStringMap;
extern const std::map<vyx_severity, std::string> severityStringMap;
extern const std::map<vyx_user_channel_type, std::string> userChannelTypeStringMap;

// Throws std::out_of_range for a group outside dropGroupStringMap.
std::string dropGroupToString(vyx_drop_reason_group group);
// Case-insensitive; throws std::invalid_argument("Invalid drop reason group " + name) when unknown.
vyx_drop_reason_group stringToDropGroup(std::string name);
// "N/A" for any value outside severityStringMap. Takes the library's 32-bit number: a record
// may carry any value, and one outside vyx_severity must never be held as that type.
std::string severityToString(uint32_t severity);
// Throws std::out_of_range for a type outside userChannelTypeStringMap.
std::string channelTypeToStringMap(vyx_user_channel_type type);

// A drop reason as the library's vyx_reason_record carries it. The severity is kept as the
// 32-bit number the library wrote, since a vendor library may hand values that vyx_severity
// cannot hold.
struct VyxDropReason {
    uint32_t id = 0;
    const char* description = nullptr;
    uint32_t severity = 0;
    const char* recommendedAction = nullptr;
};

enum class AggEventType : uint32_t {
    PACKET = 0,
    L1 = 1,
};

// ACL and buffer details that only some drop groups fill; every field defaults to zero.
struct VyxEvent {
    uint64_t aclRecordValue = 0;
    std::string aclTableName;
    std::string aclRule;
    uint8_t tc = 0;
    // Nonzero when the buffer details are present.
    uint8_t tcValid = 0;
    uint32_t originalOccupancy = 0;
    uint32_t originalLatency = 0;
    uint32_t tcWatermark = 0;
    uint32_t latencyWatermark = 0;
    uint32_t dropReasonId = 0;
    // 0: buffer details from a raw record, 1: from an aggregate record.
    uint32_t eventKind = 0;
};

// One dropped packet. reason's texts point into the library's record and are valid only
// during the sink call that receives the event.
struct VyxRawEvent : VyxEvent {
    std::vector<uint8_t> packet;
    timespec timestamp{};
    uint32_t ingressPort = 0;
    // BUFFER drops only; 0 for every other group.
    uint32_t egressPort = 0;
    vyx_drop_reason_group dropGroup{};
    VyxDropReason reason{};
};

// One aggregated row: a flow (PACKET) or a port (L1). reason, srcIp and dstIp point into the
// library's records and are valid only during the sink call; any of them may be null.
struct VyxAggregatedEvent : VyxEvent {
    AggEventType type = AggEventType::PACKET;
    uint32_t port = 0;
    // srcIp to dstPort mirror the library's vyx_ip_tuple.
    const char* srcIp = nullptr;
    const char* dstIp = nullptr;
    uint8_t ipProto = 0;
    uint32_t srcPort = 0;
    uint32_t dstPort = 0;
    bool noIpInfo = false;
    uint16_t vlan = 0;
    uint16_t ethType = 0;
    uint8_t dmac[6]{};
    uint8_t smac[6]{};
    VyxDropReason reason{};
    uint64_t count = 0;
    bool portUp = false;
    std::string downReason;
    std::string downDescription;
    uint64_t stateChangeCount = 0;
    uint64_t symbolErrorCount = 0;
    uint64_t fcsErrorCount = 0;
};
