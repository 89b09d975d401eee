// Every record kind, read back by raw byte offset inside the callback and compared with the
// feed line that produced it.
#include <gtest/gtest.h>

#include <ctime>

#include "vyx_test_util.h"

namespace {

using vyx::test::Delivery;
using vyx::test::deliverySink;
using vyx::test::Session;
using vyx::test::SimFolder;
using vyx::test::SimTrace;

// Each kind decides both how readField renders a field and how many bytes it covers. Text and
// Packet fields are pointers.
enum class F { U8, U16, U32, U64, I64, Text, Mac, Packet };

struct Field {
    const char* name;
    // When true, offset counts from the start of the aggregate data record rather than the raw
    // record or key.
    bool inData;  // aggregate data record rather than the raw record / key
    size_t offset;
    F kind;
    // Written in the form readField returns: a decimal number, lowercase hex, "<null>" or
    // "<empty>".
    std::string expected;
};

// Byte count a field marks as covered. U64, I64, Text and Packet take the 8-byte default. For
// Packet, that is only the pointer; its size is listed as a separate U32 field at offset 8.
size_t width(F kind)
{
    switch (kind) {
    case F::U8: return 1;
    case F::U16: return 2;
    case F::U32: return 4;
    case F::Mac: return 6;
    default: return 8;
    }
}

// memcpy avoids assuming that rec + off is aligned for T.
template <typename T>
T load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Two lowercase hex digits per byte, with sep between bytes. buf holds two digits and the NUL. For
// example, bytes aa bb with ":" give "aa:bb".
std::string hex(const uint8_t* p, size_t n, const char* sep)
{
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof(buf), "%02x", p[i]);
        s += (i == 0 ? "" : sep);
        s += buf;
    }
    return s;
}

// Reads one field at its byte position; packet bytes are read through the pointer at offset
// with the 32-bit size 8 bytes further on.
std::string readField(const uint8_t* rec, size_t off, F kind)
{
    switch (kind) {
    case F::U8: return std::to_string(rec[off]);
    case F::U16: return std::to_string(load<uint16_t>(rec + off));
    case F::U32: return std::to_string(load<uint32_t>(rec + off));
    case F::U64: return std::to_string(load<uint64_t>(rec + off));
    case F::I64: return std::to_string(load<int64_t>(rec + off));
    case F::Mac: return hex(rec + off, 6, ":");
    case F::Text: {
        auto p = reinterpret_cast<const char*>(load<uintptr_t>(rec + off));
        return p == nullptr ? "<null>" : std::string(p);
    }
    case F::Packet: {
        uint32_t size = load<uint32_t>(rec + off + 8);
        if (size == 0) {
            return "<empty>";
        }
        return hex(reinterpret_cast<const uint8_t*>(load<uintptr_t>(rec + off)), size, "");
    }
    }
    // Only reached for a kind value outside the enumeration.
    return "?";
}

struct RecordCase {
    const char* why;
    uint32_t group;
    bool aggregate;
    // Used as the stride between consecutive records and as the number of bytes checked.
    size_t keySize;   // raw record size, or aggregate key size
    // Zero for raw cases, so no data bytes are checked.
    size_t dataSize;  // aggregate data size
    std::string line;
    std::vector<Field> fields;
};

// The reason record sits at base: id 0, description 8, severity 16, action 24.
std::vector<Field> reasonAt(size_t base, bool inData = false)
{
    // Expected values are kReason decoded. The escaped quotes become plain quotes, "action":null
    // reads back as "<null>", and the JSON key "action" is stored in the recommendedAction slot at
    // 24.
    return {
        {"reason.id", inData, base + 0, F::U32, "42"},
        {"reason.description", inData, base + 8, F::Text, "Buffer \"tail\" drop"},
        {"reason.severity", inData, base + 16, F::U32, "3"},
        {"reason.recommendedAction", inData, base + 24, F::Text, "<null>"},
    };
}
const char* const kReason = R"("reason":{"id":42,"description":"Buffer \"tail\" drop","severity":3,"action":null})";

// a is taken by value, so the inputs are never changed.
std::vector<Field> join(std::vector<Field> a, const std::vector<Field>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The flow key shared by every packet group's aggregate key.
std::vector<Field> flowKey()
{
    // The feed gives smac in uppercase, and it reads back in lowercase because hex() prints
    // lowercase. src_port 4294967295 is the largest 32-bit value.
    return {
        {"src_ip", false, 0, F::Text, "10.0.0.1"},
        {"dst_ip", false, 8, F::Text, "<null>"},
        {"ip_proto", false, 16, F::U8, "17"},
        {"src_port", false, 20, F::U32, "4294967295"},
        {"dst_port", false, 24, F::U32, "53"},
        {"no_ip", false, 32, F::U8, "2"},
        {"port", false, 36, F::U32, "12"},
        {"vlan", false, 48, F::U16, "4094"},
        {"ethertype", false, 50, F::U16, "34525"},
        {"dmac", false, 52, F::Mac, "01:02:03:04:05:06"},
        {"smac", false, 58, F::Mac, "aa:bb:cc:dd:ee:ff"},
    };
}
const char* const kFlow =
    R"("port":12,"src_ip":"10.0.0.1","dst_ip":null,"ip_proto":17,"src_port":4294967295,"dst_port":53,)"
    R"("no_ip":2,"vlan":4094,"ethertype":34525,"dmac":"01:02:03:04:05:06","smac":"AA:BB:CC:DD:EE:FF")";

std::vector<RecordCase> recordCases()
{
    // nsec 999999999 is the largest value the parser accepts; the bad-line test rejects
    // 1000000000.
    const std::string ts = R"("timestamp":{"sec":1700000000,"nsec":999999999})";
    const std::string pkt = R"("packet":"00112233445566778899AABBCCDDEEFF")";
    // The same 16 bytes as pkt in lowercase, so packet_size reads 16.
    const std::string pktHex = "00112233445566778899aabbccddeeff";
    std::vector<RecordCase> cases;
    cases.push_back({"buffer raw: every field, widest values", VYX_DROP_REASON_GROUP_BUFFER_E, false, 104, 0,
                     R"({"group":"BUFFER",)" + pkt + R"(,"ingress_port":7,"egress_port":9,"tc":5,"tc_valid":1,)" +
                         R"("occupancy":65535,"latency":4294967295,)" + ts + "," + kReason + "}",
                     join({{"packet", false, 0, F::Packet, pktHex},
                           {"packet_size", false, 8, F::U32, "16"},
                           {"ingress_port", false, 12, F::U32, "7"},
                           {"egress_port", false, 16, F::U32, "9"},
                           {"tc", false, 20, F::U8, "5"},
                           {"ts.sec", false, 64, F::I64, "1700000000"},
                           {"ts.nsec", false, 72, F::I64, "999999999"},
                           {"tc_valid", false, 88, F::U8, "1"},
                           {"occupancy", false, 96, F::U16, "65535"},
                           {"latency", false, 100, F::U32, "4294967295"}},
                          reasonAt(24))});
    // The group is written "acl" and the kind is given explicitly as "raw". Delivery to the ACL
    // group shows that group names are matched regardless of case.
    cases.push_back({"acl raw: 64-bit value, null rule", VYX_DROP_REASON_GROUP_ACL_E, false, 112, 0,
                     R"({"group":"acl","kind":"raw",)" + pkt + R"(,"ingress_port":3,"acl_value":18446744073709551615,)" +
                         R"("acl_table":"DATAACL","acl_rule":null,)" + ts + "," + kReason + "}",
                     join({{"packet", false, 0, F::Packet, pktHex},
                           {"packet_size", false, 8, F::U32, "16"},
                           {"ingress_port", false, 12, F::U32, "3"},
                           {"acl_value", false, 24, F::U64, "18446744073709551615"},
                           {"acl_table", false, 32, F::Text, "DATAACL"},
                           {"acl_rule", false, 40, F::Text, "<null>"},
                           {"ts.sec", false, 48, F::I64, "1700000000"},
                           {"ts.nsec", false, 56, F::I64, "999999999"}},
                          reasonAt(72))});
    // L1 raw records have no packet, so the port sits at offset 0 and the record is 64 bytes.
    cases.push_back({"L1 raw: no packet", VYX_DROP_REASON_GROUP_L1_E, false, 64, 0,
                     R"({"group":"L1","ingress_port":4294967295,)" + ts + "," + kReason + "}",
                     join({{"ingress_port", false, 0, F::U32, "4294967295"},
                           {"ts.sec", false, 8, F::I64, "1700000000"},
                           {"ts.nsec", false, 16, F::I64, "999999999"}},
                          reasonAt(24))});
    for (auto g : {std::make_pair(VYX_DROP_REASON_GROUP_L2_E, "L2"), std::make_pair(VYX_DROP_REASON_GROUP_L3_E, "l3"),
                   std::make_pair(VYX_DROP_REASON_GROUP_TUNNEL_E, "Tunnel")}) {
        cases.push_back({"L2/L3/tunnel raw layout", static_cast<uint32_t>(g.first), false, 80, 0,
                         std::string(R"({"group":")") + g.second + R"(",)" + pkt + R"(,"ingress_port":1,)" + ts + "," +
                             kReason + "}",
                         join({{"packet", false, 0, F::Packet, pktHex},
                               {"packet_size", false, 8, F::U32, "16"},
                               {"ingress_port", false, 12, F::U32, "1"},
                               {"ts.sec", false, 56, F::I64, "1700000000"},
                               {"ts.nsec", false, 64, F::I64, "999999999"}},
                              reasonAt(16))});
    }
    // An empty packet text stores size 0. With no reason in the line, the reason bytes must all be
    // zero under checkRecord.
    cases.push_back({"empty packet text gives size 0", VYX_DROP_REASON_GROUP_L3_E, false, 80, 0,
                     R"({"group":"L3","packet":"","ingress_port":2,)" + ts + "}",
                     {{"packet", false, 0, F::Packet, "<empty>"},
                      {"packet_size", false, 8, F::U32, "0"},
                      {"ingress_port", false, 12, F::U32, "2"},
                      {"ts.sec", false, 56, F::I64, "1700000000"},
                      {"ts.nsec", false, 64, F::I64, "999999999"}}});
    for (auto g : {std::make_pair(VYX_DROP_REASON_GROUP_L2_E, "L2"), std::make_pair(VYX_DROP_REASON_GROUP_L3_E, "L3"),
                   std::make_pair(VYX_DROP_REASON_GROUP_TUNNEL_E, "TUNNEL")}) {
        // The three groups share one key layout. The reason is at 64 in the key and count at 32 in
        // the 40-byte data record, and count takes the largest 64-bit value.
        cases.push_back({"L2/L3/tunnel aggregate layout", static_cast<uint32_t>(g.first), true, 104, 40,
                         std::string(R"({"group":")") + g.second + R"(","kind":"aggregate",)" + kFlow +
                             R"(,"count":18446744073709551615,)" + kReason + "}",
                         join(join(flowKey(), reasonAt(64)), {{"count", true, 32, F::U64, "18446744073709551615"}})});
    }
    // "tc_valid":true is stored as the byte 1.
    cases.push_back({"buffer aggregate: watermarks in the data record", VYX_DROP_REASON_GROUP_BUFFER_E, true, 104, 64,
                     std::string(R"({"group":"BUFFER","kind":"aggregate",)") + kFlow +
                         R"(,"count":5,"tc_valid":true,"tc":7,"tc_watermark":65535,"latency_watermark":16777215,)" +
                         kReason + "}",
                     join(join(flowKey(), reasonAt(64)), {{"count", true, 32, F::U64, "5"},
                                                          {"tc_valid", true, 40, F::U8, "1"},
                                                          {"tc", true, 48, F::U8, "7"},
                                                          {"tc_watermark", true, 56, F::U16, "65535"},
                                                          {"latency_watermark", true, 60, F::U32, "16777215"}})});
    // The ACL fields push the reason to 88 and the key to 128 bytes.
    cases.push_back({"acl aggregate: ACL fields between the flow and the reason", VYX_DROP_REASON_GROUP_ACL_E, true,
                     128, 48,
                     std::string(R"({"group":"ACL","kind":"aggregate",)") + kFlow +
                         R"(,"count":9,"acl_value":1,"acl_table":null,"acl_rule":"permit any",)" + kReason + "}",
                     join(join(flowKey(), reasonAt(88)), {{"acl_value", false, 64, F::U64, "1"},
                                                          {"acl_table", false, 72, F::Text, "<null>"},
                                                          {"acl_rule", false, 80, F::Text, "permit any"},
                                                          {"count", true, 32, F::U64, "9"}})});
    cases.push_back({"L1 aggregate: port key, port state data", VYX_DROP_REASON_GROUP_L1_E, true, 4, 200,
                     R"({"group":"L1","kind":"aggregate","port":33,"port_up":255,"down_reason":"Link down \u00e9",)"
                     R"("down_description":null,"state_changes":1,"symbol_errors":18446744073709551615,"fcs_errors":3})",
                     {{"port", false, 0, F::U32, "33"},
                      {"port_up", true, 0, F::U8, "255"},
                      {"down_reason", true, 8, F::Text, "Link down \xc3\xa9"},
                      {"down_description", true, 16, F::Text, "<null>"},
                      {"state_changes", true, 24, F::U64, "1"},
                      {"symbol_errors", true, 32, F::U64, "18446744073709551615"},
                      {"fcs_errors", true, 40, F::U64, "3"}}});
    // Only some fields are listed, and checkRecord requires every unlisted byte to be zero, so an
    // absent field leaves its zeros in place.
    cases.push_back({"absent numbers and texts are 0 and null", VYX_DROP_REASON_GROUP_L2_E, true, 104, 40,
                     R"({"group":"L2","kind":"aggregate"})",
                     {{"src_ip", false, 0, F::Text, "<null>"},
                      {"dst_ip", false, 8, F::Text, "<null>"},
                      {"port", false, 36, F::U32, "0"},
                      {"reason.description", false, 72, F::Text, "<null>"},
                      {"count", true, 32, F::U64, "0"}}});
    return cases;
}

// Texts pointed to by a record are checked to be readable; every byte that no field covers
// must be zero (the record is zero-filled before the fields are set).
void checkRecord(const RecordCase& c, const uint8_t* key, const uint8_t* data, std::vector<std::string>& errors)
{
    std::vector<bool> keyCovered(c.keySize);
    std::vector<bool> dataCovered(c.dataSize);
    for (const Field& f : c.fields) {
        const uint8_t* base = f.inData ? data : key;
        std::string got = readField(base, f.offset, f.kind);
        if (got != f.expected) {
            errors.push_back(std::string(f.name) + " at byte " + std::to_string(f.offset) + ": got \"" + got +
                             "\", want \"" + f.expected + "\"");
        }
        auto& covered = f.inData ? dataCovered : keyCovered;
        // The bound on covered.size() keeps a field near the end of the record from marking bytes
        // past it.
        for (size_t i = f.offset; i < f.offset + width(f.kind) && i < covered.size(); ++i) {
            covered[i] = true;
        }
    }
    for (size_t i = 0; i < c.keySize; ++i) {
        if (!keyCovered[i] && key[i] != 0) {
            errors.push_back("unlisted record byte " + std::to_string(i) + " is not zero");
        }
    }
    for (size_t i = 0; i < c.dataSize; ++i) {
        if (!dataCovered[i] && data[i] != 0) {
            errors.push_back("unlisted data byte " + std::to_string(i) + " is not zero");
        }
    }
}

TEST(VyxRecords, EveryRecordKindReadsBackByByteOffset)
{
    for (const RecordCase& c : recordCases()) {
        SCOPED_TRACE(std::string(c.why) + "\nline: " + c.line);
        SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
        // Two identical lines must arrive as one call of two records. This checks that record
        // stride equals keySize.
        sim.write("drops.jsonl", c.line + "\n" + c.line + "\n");
        Session session;
        uint32_t channel = session.channel();
        ASSERT_TRUE(session.bind(c.group, channel));
        int calls = 0;
        std::vector<std::string> errors;
        // ASSERT inside the lambda returns from the lambda only. Errors are collected and reported
        // after the pull.
        deliverySink() = [&](const Delivery& d) {
            ++calls;
            EXPECT_EQ(d.group, c.group);
            EXPECT_EQ(d.aggregate, c.aggregate);
            ASSERT_EQ(d.count, 2u);
            // both records, the second one record size further on
            for (uint32_t i = 0; i < d.count; ++i) {
                // The second record is read one keySize, and its data one dataSize, past the
                // first.
                checkRecord(c, d.records + i * c.keySize, c.aggregate ? d.data + i * c.dataSize : nullptr, errors);
            }
            if (d.aggregate) {
                ASSERT_NE(d.attr, nullptr);
                EXPECT_EQ(d.attr->record_count, 2u);
            }
        };
        ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
        EXPECT_EQ(calls, 1);
        // Each byte-level mismatch becomes its own failure, under the case's trace.
        for (const std::string& e : errors) {
            ADD_FAILURE() << e;
        }
        // Both lines were consumed.
        EXPECT_EQ(sim.pending(), "");
    }
}

TEST(VyxRecords, RawRecordWithoutTimestampCarriesTheTimeOfDelivery)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    sim.write("drops.jsonl", R"({"group":"L2","packet":"ff"})" "\n");
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    struct timespec got{};
    // For the L2 raw layout, ts.sec is at 56 and ts.nsec at 64, which matches timespec's layout of
    // two 8-byte fields.
    deliverySink() = [&](const Delivery& d) { std::memcpy(&got, d.records + 56, sizeof(got)); };
    struct timespec before{};
    struct timespec after{};
    clock_gettime(CLOCK_REALTIME, &before);
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    clock_gettime(CLOCK_REALTIME, &after);
    // Converts to nanoseconds so one comparison covers both fields. 1700000000 seconds is about
    // 1.7e18 ns, which fits in int64_t.
    auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    // Without a timestamp in the line, the stored time must lie between the clock readings taken
    // just before and just after the pull.
    EXPECT_GE(ns(got), ns(before));
    EXPECT_LE(ns(got), ns(after));
}

}  // namespace
