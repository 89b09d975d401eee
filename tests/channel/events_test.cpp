// Event records, enum names and the library callbacks. Records are built byte by byte at the
// library's documented positions, so a callback that reads a wrong offset or width shows here.

#include <gtest/gtest.h>
#include <syslog.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vyxchannel.h"
#include "vyxevent.h"

namespace {

using Callback = VyxChannel::VyxCallback;

// Back-to-back records, 8-byte aligned; bytes the test does not set hold a noise pattern so
// that reading an unlisted byte shows up as a wrong value.
class Records {
public:
    // Sizes the buffer to the bytes needed rounded up to whole 8-byte words, plus one spare word,
    // with every byte set to 0xEE; for example 80-byte records times 2 gives 160 bytes, so 20
    // words plus 1, 168 bytes in all.
    Records(size_t recordSize, size_t count)
        : size_(recordSize), words_((recordSize * count + 7) / 8 + 1, 0xEEEEEEEEEEEEEEEEull)
    {
    }
    // Copies the raw bytes of value at record * recordSize + offset and returns *this so calls
    // chain; nothing checks bounds, so offset + sizeof(T) must stay inside the record.
    template <typename T>
    Records& put(size_t record, size_t offset, T value)
    {
        std::memcpy(bytes() + record * size_ + offset, &value, sizeof(T));
        return *this;
    }
    // Writes one reason block of 32 bytes: a 32-bit id at 0, the description pointer at 8, a
    // 32-bit severity at 16 and the action pointer at 24; bytes 4-7 and 20-23 keep the noise
    // pattern.
    Records& putReason(size_t record, size_t offset, uint32_t id, const char* description, uint32_t severity,
                       const char* action)
    {
        put(record, offset + 0, id);
        put(record, offset + 8, description);
        put(record, offset + 16, severity);
        put(record, offset + 24, action);
        return *this;
    }
    // Two signed 64-bit fields, seconds at offset and nanoseconds at offset + 8, so negative
    // seconds such as -1 can be written.
    Records& putTimestamp(size_t record, size_t offset, int64_t sec, int64_t nsec)
    {
        put(record, offset, sec);
        put(record, offset + 8, nsec);
        return *this;
    }
    // The start of record 0, handed to the callbacks as the library's record pointer.
    const void* data() const { return words_.data(); }

private:
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words_.data()); }
    size_t size_;
    // Kept as 64-bit words so record 0 starts 8-byte aligned and pointer or 64-bit fields at
    // multiples of 8 are aligned too.
    std::vector<uint64_t> words_;
};

// Texts and packets the records point to; they outlive every callback call of a test.
const char kDescription[] = "Ingress VLAN filter";
const char kAction[] = "Check the VLAN membership";
const char kTable[] = "DATAACL";
const char kRule[] = "RULE_7";
const char kSrc[] = "10.0.0.1";
const char kDst[] = "2001:db8::2";
const char kDown[] = "No carrier";
const char kDownDesc[] = "cable unplugged";
// Fourteen bytes; a callback copies only as many as the record's size field names, so the ACL
// case, with size 4, expects only the first four.
const uint8_t kPacket[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0x08, 0x00};

// Builds an expected reason field by field, keeping null texts as they are.
VyxDropReason reason(uint32_t id, const char* description, uint32_t severity, const char* action)
{
    VyxDropReason r;
    r.id = id;
    r.description = description;
    r.severity = severity;
    r.recommendedAction = action;
    return r;
}

// Compares the four reason fields one by one, so a failure names the exact field that a callback
// read at a wrong offset or width.
void expectReasonEq(const VyxDropReason& got, const VyxDropReason& want)
{
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.description, want.description);
    EXPECT_EQ(got.severity, want.severity);
    EXPECT_EQ(got.recommendedAction, want.recommendedAction);
}

// Fields shared by raw and aggregate events; the helpers below call this first and then compare
// their own fields.
void expectBaseEq(const VyxEvent& got, const VyxEvent& want)
{
    EXPECT_EQ(got.aclRecordValue, want.aclRecordValue);
    EXPECT_EQ(got.aclTableName, want.aclTableName);
    EXPECT_EQ(got.aclRule, want.aclRule);
    EXPECT_EQ(got.tc, want.tc);
    EXPECT_EQ(got.tcValid, want.tcValid);
    EXPECT_EQ(got.originalOccupancy, want.originalOccupancy);
    EXPECT_EQ(got.originalLatency, want.originalLatency);
    EXPECT_EQ(got.tcWatermark, want.tcWatermark);
    EXPECT_EQ(got.latencyWatermark, want.latencyWatermark);
    EXPECT_EQ(got.dropReasonId, want.dropReasonId);
    EXPECT_EQ(got.eventKind, want.eventKind);
}

// A raw event matches when the base fields, the copied packet bytes, both timestamp parts, both
// ports, the group and the reason all match.
void expectRawEq(const VyxRawEvent& got, const VyxRawEvent& want)
{
    expectBaseEq(got, want);
    EXPECT_EQ(got.packet, want.packet);
    EXPECT_EQ(got.timestamp.tv_sec, want.timestamp.tv_sec);
    EXPECT_EQ(got.timestamp.tv_nsec, want.timestamp.tv_nsec);
    EXPECT_EQ(got.ingressPort, want.ingressPort);
    EXPECT_EQ(got.egressPort, want.egressPort);
    EXPECT_EQ(got.dropGroup, want.dropGroup);
    expectReasonEq(got.reason, want.reason);
}

// The aggregate check also covers the L1 port-state fields, so a packet-group event must leave
// them at their zero values.
void expectAggEq(const VyxAggregatedEvent& got, const VyxAggregatedEvent& want)
{
    expectBaseEq(got, want);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.srcIp, want.srcIp);
    EXPECT_EQ(got.dstIp, want.dstIp);
    EXPECT_EQ(got.ipProto, want.ipProto);
    EXPECT_EQ(got.srcPort, want.srcPort);
    EXPECT_EQ(got.dstPort, want.dstPort);
    EXPECT_EQ(got.noIpInfo, want.noIpInfo);
    EXPECT_EQ(got.vlan, want.vlan);
    EXPECT_EQ(got.ethType, want.ethType);
    // The MAC addresses are compared as 6 raw bytes with memcmp.
    EXPECT_EQ(0, std::memcmp(got.dmac, want.dmac, 6));
    EXPECT_EQ(0, std::memcmp(got.smac, want.smac, 6));
    expectReasonEq(got.reason, want.reason);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.portUp, want.portUp);
    EXPECT_EQ(got.downReason, want.downReason);
    EXPECT_EQ(got.downDescription, want.downDescription);
    EXPECT_EQ(got.stateChangeCount, want.stateChangeCount);
    EXPECT_EQ(got.symbolErrorCount, want.symbolErrorCount);
    EXPECT_EQ(got.fcsErrorCount, want.fcsErrorCount);
}

using RawFn = vyx_drop_raw_cb;
using AggFn = vyx_drop_aggregate_cb;

// The instances the library is given for the group.
RawFn rawInstance(vyx_drop_reason_group group)
{
    // Uses the raw function that VyxChannel::VyxCallback::forGroup gives for the group, which is
    // the same one the library would call.
    return Callback::forGroup(group).raw;
}

AggFn aggInstance(vyx_drop_reason_group group)
{
    // The aggregate counterpart, taken from the same forGroup result.
    return Callback::forGroup(group).aggregate;
}

// Record sizes as the library lays them out (the step from one record to the next).
size_t rawSize(vyx_drop_reason_group group)
{
    // The step between raw records: 104 for BUFFER, 112 for ACL, 64 for L1, and 80 for every other
    // group, which in these tests means L2, L3 and TUNNEL.
    switch (group) {
    case VYX_DROP_REASON_GROUP_BUFFER_E:
        return 104;
    case VYX_DROP_REASON_GROUP_ACL_E:
        return 112;
    case VYX_DROP_REASON_GROUP_L1_E:
        return 64;
    default:
        return 80;
    }
}

// The callbacks hand each event to the static sinks in VyxCallback, so the fixture points those
// sinks at its own vectors and resets them afterwards.
class CallbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each event is stored by value, so a test can check it after the library call has
        // returned.
        Callback::rawCallback = [this](const VyxRawEvent& e) { raws.push_back(e); };
        Callback::aggCallback = [this](const VyxAggregatedEvent& e) { aggs.push_back(e); };
    }
    void TearDown() override
    {
        // The sinks and pendingException are static, so clearing them keeps a test's lambdas,
        // which capture this or locals, and its stored exception from reaching the next test.
        Callback::rawCallback = nullptr;
        Callback::aggCallback = nullptr;
        Callback::pendingException = nullptr;
    }
    std::vector<VyxRawEvent> raws;
    std::vector<VyxAggregatedEvent> aggs;
};

struct RawCase {
    const char* why;
    vyx_drop_reason_group group;
    // Must set every byte that the case's expected events depend on; any other byte keeps the
    // noise pattern.
    std::function<void(Records&)> fill;  // two records, 0 and 1
    std::vector<VyxRawEvent> want;
};

VyxRawEvent rawEvent(vyx_drop_reason_group group, uint32_t ingress, int64_t sec, int64_t nsec,
                     const VyxDropReason& r)
{
    // Value-initialised, so every field a case does not set is expected to stay zero, empty or
    // null after the callback.
    VyxRawEvent e{};
    e.dropGroup = group;
    e.ingressPort = ingress;
    e.timestamp.tv_sec = sec;
    e.timestamp.tv_nsec = nsec;
    e.reason = r;
    return e;
}

// L2, L3 and TUNNEL share one layout: packet 0, size 8, port 12, reason 16, time 56.
RawCase packetGroupCase(const char* why, vyx_drop_reason_group group)
{
    // The fill lambda and the expected events are set below; the group is the only thing that
    // differs between L2, L3 and TUNNEL.
    RawCase c{why, group, nullptr, {}};
    c.fill = [](Records& r) {
        // Record 0: packet pointer and size 14, ingress port 7, a full reason, and a timestamp
        // with the largest valid nanosecond value.
        r.put(0, 0, static_cast<const uint8_t*>(kPacket)).put(0, 8, uint32_t{sizeof(kPacket)}).put(0, 12, uint32_t{7});
        r.putReason(0, 16, 201, kDescription, 2, kAction).putTimestamp(0, 56, 1700000000, 999999999);
        // size 0: the pointer must not be read, so it holds a wild value
        r.put(1, 0, uint64_t{0xDEADBEEF}).put(1, 8, uint32_t{0}).put(1, 12, uint32_t{0xFFFFFFFF});
        // Port 0xFFFFFFFF and seconds -1 check that both fields keep their full width and
        // signedness, and a null description and action must come through as null.
        r.putReason(1, 16, 0, nullptr, 0, nullptr).putTimestamp(1, 56, -1, 0);
    };
    // The expected packet is a copy of all 14 bytes, not the pointer itself.
    VyxRawEvent first = rawEvent(group, 7, 1700000000, 999999999, reason(201, kDescription, 2, kAction));
    first.packet.assign(kPacket, kPacket + sizeof(kPacket));
    // Record 1 expects an empty packet because its size is 0, and its reason texts stay null,
    // unlike the ACL table and rule texts.
    c.want = {first, rawEvent(group, 0xFFFFFFFF, -1, 0, reason(0, nullptr, 0, nullptr))};
    return c;
}

TEST_F(CallbackTest, RawRecordsOfEveryGroup)
{
    std::vector<RawCase> cases = {
        packetGroupCase("L2 packet record, then a size-0 one with a wild packet pointer", VYX_DROP_REASON_GROUP_L2_E),
        packetGroupCase("L3 (router) shares the L2 layout but keeps its own group", VYX_DROP_REASON_GROUP_L3_E),
        packetGroupCase("TUNNEL shares the L2 layout but keeps its own group", VYX_DROP_REASON_GROUP_TUNNEL_E),
        {"L1: port 0, time 8, reason 24; no packet, egress 0",
         VYX_DROP_REASON_GROUP_L1_E,
         [](Records& r) {
             // No packet fields here, so the expected L1 events keep an empty packet and egress
             // port 0.
             r.put(0, 0, uint32_t{12}).putTimestamp(0, 8, 5, 6).putReason(0, 24, 101, kDescription, 3, kAction);
             r.put(1, 0, uint32_t{13}).putTimestamp(1, 8, 7, 8).putReason(1, 24, 102, nullptr, 1, nullptr);
         },
         {rawEvent(VYX_DROP_REASON_GROUP_L1_E, 12, 5, 6, reason(101, kDescription, 3, kAction)),
          rawEvent(VYX_DROP_REASON_GROUP_L1_E, 13, 7, 8, reason(102, nullptr, 1, nullptr))}},
        {"ACL: value 24, table 32, rule 40, time 48, reason 72; null texts become N/A",
         VYX_DROP_REASON_GROUP_ACL_E,
         [](Records& r) {
             // Size 4 with the full 14-byte packet behind it: only 4 bytes may be copied.
             r.put(0, 0, static_cast<const uint8_t*>(kPacket)).put(0, 8, uint32_t{4}).put(0, 12, uint32_t{3});
             r.put(0, 24, uint64_t{0x0102030405060708}).put(0, 32, static_cast<const char*>(kTable));
             r.put(0, 40, static_cast<const char*>(kRule)).putTimestamp(0, 48, 11, 12);
             r.putReason(0, 72, 301, kDescription, 2, kAction);
             r.put(1, 0, uint64_t{0}).put(1, 8, uint32_t{0}).put(1, 12, uint32_t{4});
             // Null table and rule pointers; the expected event turns them into the text N/A.
             r.put(1, 24, uint64_t{0}).put(1, 32, static_cast<const char*>(nullptr));
             r.put(1, 40, static_cast<const char*>(nullptr)).putTimestamp(1, 48, 13, 14);
             r.putReason(1, 72, 302, nullptr, 3, nullptr);
         },
         [] {
             VyxRawEvent a = rawEvent(VYX_DROP_REASON_GROUP_ACL_E, 3, 11, 12, reason(301, kDescription, 2, kAction));
             // Only the first four packet bytes, matching the size field rather than the length of
             // kPacket.
             a.packet.assign(kPacket, kPacket + 4);
             a.aclRecordValue = 0x0102030405060708;
             a.aclTableName = kTable;
             a.aclRule = kRule;
             VyxRawEvent b = rawEvent(VYX_DROP_REASON_GROUP_ACL_E, 4, 13, 14, reason(302, nullptr, 3, nullptr));
             // N/A appears only because the table and rule pointers were null; null reason texts
             // in the same record stay null.
             b.aclTableName = "N/A";
             b.aclRule = "N/A";
             return std::vector<VyxRawEvent>{a, b};
         }()},
        {"BUFFER: egress 16, tc 20, reason 24, time 64, valid 88, occupancy 96 (16 bits), latency 100",
         VYX_DROP_REASON_GROUP_BUFFER_E,
         [](Records& r) {
             r.put(0, 0, static_cast<const uint8_t*>(kPacket)).put(0, 8, uint32_t{sizeof(kPacket)});
             // The traffic class is a single byte at 20; bytes 21-23 keep the noise pattern, so
             // reading 32 bits there would give a wrong tc.
             r.put(0, 12, uint32_t{21}).put(0, 16, uint32_t{22}).put(0, 20, uint8_t{5});
             r.putReason(0, 24, 506, kDescription, 3, kAction).putTimestamp(0, 64, 31, 32);
             // Occupancy is 16 bits at 96; the 0xFFFF value shows that it is read at that width,
             // and the 32-bit latency at 100 sits right after a two-byte gap of noise.
             r.put(0, 88, uint8_t{1}).put(0, 96, uint16_t{0xFFFF}).put(0, 100, uint32_t{0x12345678});
             r.put(1, 0, uint64_t{0}).put(1, 8, uint32_t{0}).put(1, 12, uint32_t{23}).put(1, 16, uint32_t{24});
             r.put(1, 20, uint8_t{0}).putReason(1, 24, 7, nullptr, 0, nullptr).putTimestamp(1, 64, 33, 34);
             r.put(1, 88, uint8_t{0}).put(1, 96, uint16_t{1}).put(1, 100, uint32_t{0});
         },
         [] {
             VyxRawEvent a = rawEvent(VYX_DROP_REASON_GROUP_BUFFER_E, 21, 31, 32, reason(506, kDescription, 3, kAction));
             a.packet.assign(kPacket, kPacket + sizeof(kPacket));
             a.egressPort = 22;
             a.tc = 5;
             a.tcValid = 1;
             // 0xFFFF read as 16 bits gives 65535.
             a.originalOccupancy = 65535;
             a.originalLatency = 0x12345678;
             // The record holds no watermark bytes, but the callback is expected to set
             // tcWatermark to 65535 and latencyWatermark to 16777215 on every BUFFER raw event, as
             // record 1 shows too.
             a.tcWatermark = 65535;
             a.latencyWatermark = 16777215;
             // dropReasonId is expected to equal the reason id, 506 here and 7 in record 1.
             a.dropReasonId = 506;
             VyxRawEvent b = rawEvent(VYX_DROP_REASON_GROUP_BUFFER_E, 23, 33, 34, reason(7, nullptr, 0, nullptr));
             b.egressPort = 24;
             b.originalOccupancy = 1;
             b.tcWatermark = 65535;
             b.latencyWatermark = 16777215;
             b.dropReasonId = 7;
             return std::vector<VyxRawEvent>{a, b};
         }()},
    };
    // Each case runs in isolation: the sink vector is cleared, fresh records are built, and the
    // trace names the case and group.
    for (const RawCase& c : cases) {
        SCOPED_TRACE(std::string(c.why) + " (group " + dropGroupToString(c.group) + ")");
        raws.clear();
        // Two records at the group's own step, so an error in the step shows up in record 1.
        Records records(rawSize(c.group), 2);
        c.fill(records);
        uint32_t count = 2;
        // The callback reads the count through the pointer and is expected to return 0.
        EXPECT_EQ(rawInstance(c.group)(records.data(), &count), 0);
        ASSERT_EQ(raws.size(), c.want.size());
        for (size_t i = 0; i < raws.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i));
            expectRawEq(raws[i], c.want[i]);
        }
        // A raw callback must never feed the aggregate sink.
        EXPECT_TRUE(aggs.empty());
    }
}

struct AggCase {
    const char* why;
    vyx_drop_reason_group group;
    // Key and data records have separate sizes per group; the library passes one array of each.
    size_t keySize;
    size_t dataSize;
    std::function<void(Records& keys, Records& data)> fill;  // one record
    VyxAggregatedEvent want;
};

// Keys of the packet groups: IP tuple 0-31, no-IP flag 32, port 36, VLAN 48, EtherType 50,
// dmac 52-57, smac 58-63.
void putFlowKey(Records& k, uint8_t noIp)
{
    // The text pointers sit at 0 and 8; the protocol is one byte at 16 and the two ports are
    // 32-bit values at 20 and 24.
    k.put(0, 0, static_cast<const char*>(kSrc)).put(0, 8, static_cast<const char*>(kDst));
    // Bytes 17-19 and 28-31 keep the noise pattern, so reading a wider protocol or a port at a
    // wrong offset gives a wrong value.
    k.put(0, 16, uint8_t{17}).put(0, 20, uint32_t{5353}).put(0, 24, uint32_t{53});
    k.put(0, 32, noIp).put(0, 36, uint32_t{42}).put(0, 48, uint16_t{100}).put(0, 50, uint16_t{0x86DD});
    const uint8_t macs[12] = {1, 2, 3, 4, 5, 6, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6};
    for (size_t i = 0; i < sizeof(macs); ++i) {
        // The MAC bytes are written one at a time at 52 through 63: dmac first, then smac.
        k.put(0, 52 + i, macs[i]);
    }
}

VyxAggregatedEvent flowEvent(bool noIp, const VyxDropReason& r, uint64_t count)
{
    VyxAggregatedEvent e{};
    // The expected event for every packet-group key; callers add the group-specific fields.
    e.type = AggEventType::PACKET;
    e.srcIp = kSrc;
    e.dstIp = kDst;
    e.ipProto = 17;
    e.srcPort = 5353;
    e.dstPort = 53;
    e.noIpInfo = noIp;
    e.port = 42;
    e.vlan = 100;
    e.ethType = 0x86DD;
    const uint8_t dmac[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t smac[6] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6};
    std::memcpy(e.dmac, dmac, 6);
    std::memcpy(e.smac, smac, 6);
    e.reason = r;
    e.count = count;
    return e;
}

AggCase packetGroupAggCase(const char* why, vyx_drop_reason_group group, uint8_t noIp)
{
    // Packet groups use 104-byte keys and 40-byte data records.
    AggCase c{why, group, 104, 40, nullptr, {}};
    c.fill = [noIp](Records& k, Records& d) {
        putFlowKey(k, noIp);
        k.putReason(0, 64, 401, kDescription, 1, kAction);
        // The 64-bit count sits at data offset 32; a value with distinct bytes shows a wrong width
        // or a wrong byte order.
        d.put(0, 32, uint64_t{0x1122334455667788});
    };
    // Any nonzero no-IP byte is expected to read as true, so 2 gives true and 0 gives false.
    c.want = flowEvent(noIp != 0, reason(401, kDescription, 1, kAction), 0x1122334455667788);
    return c;
}

TEST_F(CallbackTest, AggregateRecordsOfEveryGroup)
{
    std::vector<AggCase> cases = {
        packetGroupAggCase("L2 key and count; no-IP flag 2 reads as true", VYX_DROP_REASON_GROUP_L2_E, 2),
        packetGroupAggCase("L3 shares the layout; no-IP flag 0 reads as false", VYX_DROP_REASON_GROUP_L3_E, 0),
        packetGroupAggCase("TUNNEL shares the layout", VYX_DROP_REASON_GROUP_TUNNEL_E, 1),
        {"ACL key: value 64, table 72, rule 80, reason 88; data count 32",
         VYX_DROP_REASON_GROUP_ACL_E, 128, 48,
         [](Records& k, Records& d) {
             putFlowKey(k, 0);
             // A null table pointer in the key becomes N/A, and the 64-bit record value sits at
             // 64.
             k.put(0, 64, uint64_t{0xA5A5}).put(0, 72, static_cast<const char*>(nullptr));
             k.put(0, 80, static_cast<const char*>(kRule)).putReason(0, 88, 402, kDescription, 2, kAction);
             // The ACL data record is 48 bytes with the count again at 32.
             d.put(0, 32, uint64_t{3});
         },
         [] {
             VyxAggregatedEvent e = flowEvent(false, reason(402, kDescription, 2, kAction), 3);
             e.aclRecordValue = 0xA5A5;
             // Only the null table becomes N/A; the rule pointer is expected to come through
             // unchanged.
             e.aclTableName = "N/A";
             e.aclRule = kRule;
             return e;
         }()},
        {"BUFFER data: count 32, valid 40, tc 48, TC watermark 56 (16 bits), latency watermark 60",
         VYX_DROP_REASON_GROUP_BUFFER_E, 104, 64,
         [](Records& k, Records& d) {
             putFlowKey(k, 0);
             k.putReason(0, 64, 506, nullptr, 3, nullptr);
             d.put(0, 32, uint64_t{9}).put(0, 40, uint8_t{1}).put(0, 48, uint8_t{6});
             // The watermarks are 16 bits at 56 and 32 bits at 60; 0xFFFE and 0xFFFFFF carry
             // through unchanged.
             d.put(0, 56, uint16_t{0xFFFE}).put(0, 60, uint32_t{0xFFFFFF});
         },
         [] {
             VyxAggregatedEvent e = flowEvent(false, reason(506, nullptr, 3, nullptr), 9);
             e.tcValid = 1;
             e.tc = 6;
             e.tcWatermark = 0xFFFE;
             e.latencyWatermark = 0xFFFFFF;
             // These four fields are not in the record, but the aggregate BUFFER event is expected
             // to carry them: occupancy 65535, latency 16777215, the reason id and eventKind 1.
             e.originalOccupancy = 65535;
             e.originalLatency = 16777215;
             e.dropReasonId = 506;
             e.eventKind = 1;
             return e;
         }()},
        {"L1 key port 0; data up 0, reason 8, description 16, counters 24/32/40; no reason, no count",
         VYX_DROP_REASON_GROUP_L1_E, 4, 200,
         [](Records& k, Records& d) {
             k.put(0, 0, uint32_t{77});
             // portUp comes from the single byte 0x80, so any nonzero byte reads as true, not only
             // 1.
             d.put(0, 0, uint8_t{0x80}).put(0, 8, static_cast<const char*>(kDown));
             d.put(0, 16, static_cast<const char*>(nullptr)).put(0, 24, uint64_t{4});
             d.put(0, 32, uint64_t{0xFFFFFFFFFFFFFFFF}).put(0, 40, uint64_t{6});
         },
         [] {
             VyxAggregatedEvent e{};
             e.type = AggEventType::L1;
             e.port = 77;
             // An L1 aggregate carries no reason and no count, so both are expected to stay zero.
             e.portUp = true;
             e.downReason = kDown;
             // A null description becomes N/A, while the non-null down reason keeps its pointer
             // value.
             e.downDescription = "N/A";
             e.stateChangeCount = 4;
             e.symbolErrorCount = 0xFFFFFFFFFFFFFFFF;
             e.fcsErrorCount = 6;
             return e;
         }()},
    };
    for (const AggCase& c : cases) {
        SCOPED_TRACE(std::string(c.why) + " (group " + dropGroupToString(c.group) + ")");
        aggs.clear();
        Records keys(c.keySize, 1);
        Records data(c.dataSize, 1);
        c.fill(keys, data);
        uint32_t count = 1;
        // One record; the fourth argument is passed as null in every aggregate call of this file.
        EXPECT_EQ(aggInstance(c.group)(keys.data(), data.data(), &count, nullptr), 0);
        ASSERT_EQ(aggs.size(), 1u);
        expectAggEq(aggs[0], c.want);
        EXPECT_TRUE(raws.empty());
    }
}

TEST_F(CallbackTest, AggregateKeyAndDataStepByTheirOwnSizes)
{
    // three L1 records: keys step by 4 bytes, data by 200
    Records keys(4, 3);
    // Different steps for keys and data: a callback that stepped both by one size would read
    // record 1's port or counters from the wrong place.
    Records data(200, 3);
    for (size_t i = 0; i < 3; ++i) {
        // Record i carries port 10 + i and counters i, 100 + i and 200 + i, so each field shows
        // which record it was taken from.
        keys.put(i, 0, static_cast<uint32_t>(10 + i));
        data.put(i, 0, uint8_t{0}).put(i, 8, static_cast<const char*>(kDown));
        data.put(i, 16, static_cast<const char*>(kDownDesc)).put(i, 24, uint64_t{i});
        data.put(i, 32, uint64_t{100 + i}).put(i, 40, uint64_t{200 + i});
    }
    uint32_t count = 3;
    EXPECT_EQ(aggInstance(VYX_DROP_REASON_GROUP_L1_E)(keys.data(), data.data(), &count, nullptr), 0);
    ASSERT_EQ(aggs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        // The events are expected in record order, one for each of the three records.
        EXPECT_EQ(aggs[i].port, 10 + i);
        EXPECT_FALSE(aggs[i].portUp);
        EXPECT_EQ(aggs[i].downReason, kDown);
        EXPECT_EQ(aggs[i].downDescription, kDownDesc);
        EXPECT_EQ(aggs[i].stateChangeCount, i);
        EXPECT_EQ(aggs[i].symbolErrorCount, 100 + i);
        EXPECT_EQ(aggs[i].fcsErrorCount, 200 + i);
    }
}

TEST_F(CallbackTest, CountZeroAndEmptySinksReturnSuccessQuietly)
{
    // Every byte of these records keeps the noise pattern; with a count of 0 none of them may be
    // handed on.
    Records raw(80, 3);
    Records keys(104, 3);
    Records data(40, 3);
    // Both the raw and the aggregate path are tried with a zero count for L2 and TUNNEL.
    for (vyx_drop_reason_group group : {VYX_DROP_REASON_GROUP_L2_E, VYX_DROP_REASON_GROUP_TUNNEL_E}) {
        SCOPED_TRACE(dropGroupToString(group));
        uint32_t zero = 0;
        EXPECT_EQ(rawInstance(group)(raw.data(), &zero), 0);
        EXPECT_EQ(aggInstance(group)(keys.data(), data.data(), &zero, nullptr), 0);
    }
    EXPECT_TRUE(raws.empty());
    EXPECT_TRUE(aggs.empty());

    // With no sinks set, the callbacks must still walk the records and return 0 without storing an
    // exception.
    Callback::rawCallback = nullptr;
    Callback::aggCallback = nullptr;
    for (size_t i = 0; i < 3; ++i) {
        // Packet sizes of 0, so no raw record asks for its packet bytes to be copied from the
        // noise pointer at offset 0.
        raw.put(i, 8, uint32_t{0});
    }
    uint32_t three = 3;
    EXPECT_EQ(rawInstance(VYX_DROP_REASON_GROUP_L2_E)(raw.data(), &three), 0);
    EXPECT_EQ(aggInstance(VYX_DROP_REASON_GROUP_L2_E)(keys.data(), data.data(), &three, nullptr), 0);
    // A missing sink is expected not to count as a failure, so pendingException stays empty.
    EXPECT_FALSE(Callback::pendingException);
}

TEST_F(CallbackTest, ThrowingSinkStopsTheCallAndKeepsTheFirstException)
{
    int calls = 0;
    // The sink throws on every call and numbers its message, so the kept exception shows which
    // call it came from.
    Callback::rawCallback = [&calls](const VyxRawEvent&) {
        ++calls;
        throw std::runtime_error("sink failed " + std::to_string(calls));
    };
    // 64-byte L1 records carry no packet pointer, so records that are pure noise are safe to
    // convert.
    Records raw(64, 3);
    uint32_t count = 3;
    EXPECT_EQ(rawInstance(VYX_DROP_REASON_GROUP_L1_E)(raw.data(), &count), 0);
    // The callback catches the exception, returns 0 and stops handing on records for the rest of
    // that call.
    EXPECT_EQ(calls, 1) << "records after the throwing one are not handed on in that call";
    ASSERT_TRUE(Callback::pendingException);

    // a second failing call in the same pull leaves the first exception in place
    EXPECT_EQ(rawInstance(VYX_DROP_REASON_GROUP_L1_E)(raw.data(), &count), 0);
    // The second call hands on one record again, throws again, and stops again.
    EXPECT_EQ(calls, 2);
    try {
        std::rethrow_exception(Callback::pendingException);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "sink failed 1");
    }

    // Throwing an int checks that an exception not derived from std::exception is also caught and
    // stored.
    Callback::aggCallback = [](const VyxAggregatedEvent&) { throw 42; };
    Callback::pendingException = nullptr;
    Records keys(4, 2);
    Records data(200, 2);
    for (size_t i = 0; i < 2; ++i) {
        // Null down reason and description pointers, so the noise bytes at 8 and 16 are never read
        // as text.
        data.put(i, 8, static_cast<const char*>(nullptr)).put(i, 16, static_cast<const char*>(nullptr));
    }
    uint32_t two = 2;
    EXPECT_EQ(aggInstance(VYX_DROP_REASON_GROUP_L1_E)(keys.data(), data.data(), &two, nullptr), 0);
    // Cleared just before this call, so a set value can only come from this call.
    EXPECT_TRUE(Callback::pendingException) << "a non-standard exception is kept too";
}

TEST_F(CallbackTest, SeverityIsTakenAsTheLibrarysThirtyTwoBitNumber)
{
    struct Row {
        const char* why;
        uint32_t severity;
        const char* name;
    };
    // The severity is passed through as the full 32-bit field, and only 1 to 3 have names: 0, 4,
    // 0x7FFFFFFF, 0x80000000 and 0xFFFFFFFF all map to N/A.
    const std::vector<Row> rows = {
        {"zero is below the table", 0, "N/A"},
        {"Notice", 1, "Notice"},
        {"Error", 3, "Error"},
        {"just above the table", 4, "N/A"},
        {"largest value the enumeration holds", 0x7FFFFFFF, "N/A"},
        {"bit 31 set: no value of the enumeration", 0x80000000, "N/A"},
        {"all bits set", 0xFFFFFFFF, "N/A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.why) + ": severity " + std::to_string(row.severity));
        raws.clear();
        aggs.clear();
        Records raw(80, 1);
        // An 80-byte L2 raw record with packet size 0; only the reason block is checked.
        raw.put(0, 8, uint32_t{0}).putReason(0, 16, 9, kDescription, row.severity, kAction);
        Records keys(104, 1);
        Records data(40, 1);
        // The aggregate reason sits at key offset 64, the same place used for the L3 layout.
        keys.putReason(0, 64, 9, kDescription, row.severity, kAction);
        uint32_t one = 1;
        ASSERT_EQ(rawInstance(VYX_DROP_REASON_GROUP_L2_E)(raw.data(), &one), 0);
        ASSERT_EQ(aggInstance(VYX_DROP_REASON_GROUP_L3_E)(keys.data(), data.data(), &one, nullptr), 0);
        ASSERT_EQ(raws.size(), 1u);
        ASSERT_EQ(aggs.size(), 1u);
        expectReasonEq(raws[0].reason, reason(9, kDescription, row.severity, kAction));
        expectReasonEq(aggs[0].reason, reason(9, kDescription, row.severity, kAction));
        // The test checks both the value that was carried over and its name, for raw and aggregate
        // events alike.
        EXPECT_EQ(severityToString(raws[0].reason.severity), row.name);
        EXPECT_EQ(severityToString(aggs[0].reason.severity), row.name);
    }
}

TEST_F(CallbackTest, CountIsReadAgainBeforeEveryRecord)
{
    struct Row {
        const char* why;
        bool aggregate;
        uint32_t count;       // on entry
        uint32_t afterFirst;  // what the library holds once the first record was handed on
        std::vector<uint32_t> ports;
    };
    // The count is read through the pointer again before each record, so a change made by the sink
    // changes how many records are handed on.
    const std::vector<Row> rows = {
        {"raw: shrinks from 3 to 1", false, 3, 1, {1}},
        {"raw: grows from 1 to 3", false, 1, 3, {1, 2, 3}},
        {"raw: falls to 0", false, 2, 0, {1}},
        {"aggregate: shrinks from 3 to 2", true, 3, 2, {1, 2}},
        {"aggregate: grows from 1 to 2", true, 1, 2, {1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // room for three records of both kinds, each carrying its number as its port
        Records raw(80, 3);
        Records keys(104, 3);
        Records data(40, 3);
        for (size_t i = 0; i < 3; ++i) {
            // Raw ports sit at 12 and aggregate ports at key offset 36; record i carries port i +
            // 1.
            raw.put(i, 8, uint32_t{0}).put(i, 12, static_cast<uint32_t>(i + 1));
            keys.put(i, 36, static_cast<uint32_t>(i + 1));
        }
        uint32_t count = row.count;
        std::vector<uint32_t> ports;
        Callback::rawCallback = [&](const VyxRawEvent& e) {
            ports.push_back(e.ingressPort);
            // Each sink call rewrites the count: for grows from 1 to 3, record 0 is handled while
            // the count is 1, the count then becomes 3, and records 1 and 2 follow, giving ports
            // 1, 2 and 3.
            count = row.afterFirst;
        };
        Callback::aggCallback = [&](const VyxAggregatedEvent& e) {
            ports.push_back(e.port);
            count = row.afterFirst;
        };
        // TUNNEL uses the shared packet-group layouts for both kinds of record.
        if (row.aggregate) {
            EXPECT_EQ(aggInstance(VYX_DROP_REASON_GROUP_TUNNEL_E)(keys.data(), data.data(), &count, nullptr), 0);
        } else {
            EXPECT_EQ(rawInstance(VYX_DROP_REASON_GROUP_TUNNEL_E)(raw.data(), &count), 0);
        }
        EXPECT_EQ(ports, row.ports);
    }
}

TEST_F(CallbackTest, NullPointerFromTheLibraryIsLoggedOncePerCall)
{
    // Zeroed bytes, so any record that were read would hold only zeros and null pointers.
    const uint8_t zeros[208] = {};
    struct Row {
        const char* why;
        vyx_drop_reason_group group;
        bool aggregate;
        bool nullRecords;  // raw records, or aggregate keys
        bool nullData;
        bool nullCount;
        uint32_t count;
        const char* logged;  // null: nothing
    };
    const char* const rawLine = "Lost raw drop records of group %s: the library passed a null records or count pointer";
    const char* const aggLine =
        "Lost aggregate drop records of group %s: the library passed a null keys, data or count pointer";
    const std::vector<Row> rows = {
        {"raw records null", VYX_DROP_REASON_GROUP_L1_E, false, true, false, false, 3, rawLine},
        {"raw count null", VYX_DROP_REASON_GROUP_L3_E, false, false, false, true, 0, rawLine},
        {"aggregate keys null", VYX_DROP_REASON_GROUP_BUFFER_E, true, true, false, false, 2, aggLine},
        {"aggregate data null", VYX_DROP_REASON_GROUP_ACL_E, true, false, true, false, 1, aggLine},
        {"aggregate count null", VYX_DROP_REASON_GROUP_TUNNEL_E, true, false, false, true, 0, aggLine},
        {"aggregate L1 keys and data null", VYX_DROP_REASON_GROUP_L1_E, true, true, true, false, 5, aggLine},
        {"null records with count 0 lose nothing", VYX_DROP_REASON_GROUP_L2_E, false, true, false, false, 0,
         nullptr},
        {"null keys and data with count 0 lose nothing", VYX_DROP_REASON_GROUP_L2_E, true, true, true, false, 0,
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.why) + " (group " + dropGroupToString(row.group) + ")");
        vyx::test::LogCapture log;
        uint32_t count = row.count;
        // The count is read only through this pointer, so a null pointer makes the value in the
        // row irrelevant.
        const uint32_t* countPointer = row.nullCount ? nullptr : &count;
        const void* records = row.nullRecords ? nullptr : zeros;
        vyx_status status = row.aggregate
                                ? aggInstance(row.group)(records, row.nullData ? nullptr : zeros, countPointer, nullptr)
                                : rawInstance(row.group)(records, countPointer);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(raws.empty());
        EXPECT_TRUE(aggs.empty());
        std::vector<vyx::test::LogEntry> want;
        if (row.logged != nullptr) {
            std::string text = row.logged;
            // The expected line is the row's format with the group's name put in place of %s.
            text.replace(text.find("%s"), 2, dropGroupToString(row.group));
            want.push_back({LOG_ERR, text});
        }
        // A single error entry even when count is 5, and none when the count is 0 and only the
        // record pointers are null.
        EXPECT_EQ(log.entries(), want) << log.dump();
    }
}

TEST(EnumNames, DropGroups)
{
    struct Row {
        const char* why;
        std::string name;
        int want;  // -1: std::invalid_argument
    };
    // Name lookup ignores case but needs an exact match: no trimming and no prefix match.
    std::vector<Row> rows = {
        {"lower case", "l1", 2},
        {"mixed case", "Tunnel", 5},
        {"exact", "L3", 4},
        {"buffer in any case", "bUfFeR", 0},
        {"unknown group", "L4", -1},
        {"empty name", "", -1},
        {"leading blank is not trimmed", " ACL", -1},
        {"trailing text", "L2X", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.why) + ": '" + row.name + "'");
        if (row.want < 0) {
            try {
                stringToDropGroup(row.name);
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument& e) {
                // The message is the fixed text followed by the name exactly as given, including
                // an empty or blank-led name.
                EXPECT_EQ(std::string(e.what()), "Invalid drop reason group " + row.name);
            }
        } else {
            EXPECT_EQ(static_cast<int>(stringToDropGroup(row.name)), row.want);
        }
    }
    const char* names[] = {"BUFFER", "ACL", "L1", "L2", "L3", "TUNNEL"};
    // Enumerator values 0 to 5 run BUFFER, ACL, L1, L2, L3, TUNNEL, and name and value convert
    // both ways.
    for (int g = 0; g < 6; ++g) {
        EXPECT_EQ(dropGroupToString(static_cast<vyx_drop_reason_group>(g)), names[g]);
        EXPECT_EQ(static_cast<int>(stringToDropGroup(names[g])), g);
    }
    // dropGroupToString throws std::out_of_range for a value past TUNNEL rather than returning a
    // placeholder.
    EXPECT_THROW(dropGroupToString(static_cast<vyx_drop_reason_group>(6)), std::out_of_range);
}

TEST(EnumNames, SeverityAndChannelType)
{
    // Severities outside 1 to 3 map to N/A instead of throwing.
    EXPECT_EQ(severityToString(static_cast<vyx_severity>(0)), "N/A");
    EXPECT_EQ(severityToString(VYX_SEVERITY_NOTICE_E), "Notice");
    EXPECT_EQ(severityToString(VYX_SEVERITY_WARN_E), "Warn");
    EXPECT_EQ(severityToString(VYX_SEVERITY_ERROR_E), "Error");
    EXPECT_EQ(severityToString(static_cast<vyx_severity>(4)), "N/A");

    // Each channel type maps to the spelling of its own enumerator.
    EXPECT_EQ(channelTypeToStringMap(VYX_USER_CHANNEL_TAILDROP_E), "VYX_USER_CHANNEL_TAILDROP_E");
    EXPECT_EQ(channelTypeToStringMap(VYX_USER_CHANNEL_CYCLIC_E), "VYX_USER_CHANNEL_CYCLIC_E");
    EXPECT_EQ(channelTypeToStringMap(VYX_USER_CHANNEL_AGGREGATE_E), "VYX_USER_CHANNEL_AGGREGATE_E");
    EXPECT_EQ(channelTypeToStringMap(VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E),
              "VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E");
    // Like dropGroupToString, an unknown channel type makes the lookup throw std::out_of_range.
    EXPECT_THROW(channelTypeToStringMap(static_cast<vyx_user_channel_type>(4)), std::out_of_range);
}

}  // namespace
