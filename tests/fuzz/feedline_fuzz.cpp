// The input as the libvyx stand-in's feed (drops.jsonl), pulled through its C interface on a
// channel that carries every group: each line must be delivered as the record the feed format
// describes, or rejected whole, with its line number, into drops.rejected. The expectation
// comes from jsoncpp's strict reading of the line and the format's rules (platform/vyx/README.md).
#include <syslog.h>
#include <time.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>
#include <vyx/vyx.h>

#include "fuzz_check.h"
#include "log_capture.h"
#include "sim_folder.h"
#include "test_files.h"

namespace {

using vyx::fuzz::printable;

// The group names are listed in group-number order, so an index into them is the group's number. A
// line's "group" text is matched against them without regard to case.
constexpr int kGroups = VYX_DROP_REASON_GROUP_COUNT;
const char* const kGroupNames[kGroups] = {"BUFFER", "ACL", "L1", "L2", "L3", "TUNNEL"};

// ---- the records, as the header lays them out ----

enum class Kind { U8, Flag8, U16, U32, U64, Text, Packet, Mac, Timestamp, Reason };
// Tells whether a field's offset points into the record's key bytes or into its data bytes.
enum class Part { Key, Data };

// One JSON member of a feed line and where its value lands in the C record that the callback is
// handed.
struct Field {
    const char* name;
    Kind kind;
    Part part;
    size_t offset;
    // Zero for every field that is not a packet.
    size_t sizeOffset;  // Packet: where its byte count lies
};

// A raw record has only a key, so its dataSize stays 0 and its captured data is empty.
struct Layout {
    size_t keySize = 0;
    size_t dataSize = 0;
    std::vector<Field> fields;
};

// The four fields shared by every raw record that carries a packet. The packet's byte count lies
// in packet_size, apart from the pointer.
template <typename Raw>
std::vector<Field> packetRawFields()
{
    return {{"packet", Kind::Packet, Part::Key, offsetof(Raw, packet), offsetof(Raw, packet_size)},
            {"ingress_port", Kind::U32, Part::Key, offsetof(Raw, ingress_port), 0},
            {"timestamp", Kind::Timestamp, Part::Key, offsetof(Raw, timestamp), 0},
            {"reason", Kind::Reason, Part::Key, offsetof(Raw, reason), 0}};
}

// The flow key of an aggregate record. The IP fields sit inside the ip tuple, so their offsets are
// the tuple's offset plus their own. The count goes in the data part.
template <typename Key, typename Data>
Layout flowLayout()
{
    Layout l;
    l.keySize = sizeof(Key);
    l.dataSize = sizeof(Data);
    const size_t ip = offsetof(Key, ip);
    l.fields = {{"port", Kind::U32, Part::Key, offsetof(Key, port), 0},
                {"src_ip", Kind::Text, Part::Key, ip + offsetof(vyx_ip_tuple, src_ip), 0},
                {"dst_ip", Kind::Text, Part::Key, ip + offsetof(vyx_ip_tuple, dst_ip), 0},
                {"ip_proto", Kind::U8, Part::Key, ip + offsetof(vyx_ip_tuple, ip_proto), 0},
                {"src_port", Kind::U32, Part::Key, ip + offsetof(vyx_ip_tuple, src_port), 0},
                {"dst_port", Kind::U32, Part::Key, ip + offsetof(vyx_ip_tuple, dst_port), 0},
                {"no_ip", Kind::Flag8, Part::Key, offsetof(Key, no_ip), 0},
                {"vlan", Kind::U16, Part::Key, offsetof(Key, vlan), 0},
                {"ethertype", Kind::U16, Part::Key, offsetof(Key, ethertype), 0},
                {"smac", Kind::Mac, Part::Key, offsetof(Key, smac), 0},
                {"dmac", Kind::Mac, Part::Key, offsetof(Key, dmac), 0},
                {"reason", Kind::Reason, Part::Key, offsetof(Key, reason), 0},
                {"count", Kind::U64, Part::Data, offsetof(Data, count), 0}};
    return l;
}

struct Layouts {
    Layout raw[kGroups];
    Layout aggregate[kGroups];

    // Each array is indexed by group number. The L1 raw record has no packet, and the L1 aggregate
    // has neither a flow key nor a reason.
    Layouts()
    {
        using BR = vyx_buffer_drop_raw_info;
        raw[0].keySize = sizeof(BR);
        raw[0].fields = packetRawFields<BR>();
        raw[0].fields.insert(raw[0].fields.end(), {{"egress_port", Kind::U32, Part::Key, offsetof(BR, egress_port), 0},
                                                   {"tc", Kind::U8, Part::Key, offsetof(BR, tc), 0},
                                                   {"tc_valid", Kind::Flag8, Part::Key, offsetof(BR, tc_valid), 0},
                                                   {"occupancy", Kind::U16, Part::Key, offsetof(BR, occupancy), 0},
                                                   {"latency", Kind::U32, Part::Key, offsetof(BR, latency), 0}});
        using AR = vyx_acl_drop_raw_info;
        raw[1].keySize = sizeof(AR);
        raw[1].fields = packetRawFields<AR>();
        raw[1].fields.insert(raw[1].fields.end(), {{"acl_value", Kind::U64, Part::Key, offsetof(AR, acl_value), 0},
                                                   {"acl_table", Kind::Text, Part::Key, offsetof(AR, acl_table), 0},
                                                   {"acl_rule", Kind::Text, Part::Key, offsetof(AR, acl_rule), 0}});
        using LR = vyx_L1_drop_raw_info;
        raw[2].keySize = sizeof(LR);
        raw[2].fields = {{"ingress_port", Kind::U32, Part::Key, offsetof(LR, ingress_port), 0},
                         {"timestamp", Kind::Timestamp, Part::Key, offsetof(LR, timestamp), 0},
                         {"reason", Kind::Reason, Part::Key, offsetof(LR, reason), 0}};
        raw[3].keySize = sizeof(vyx_L2_drop_raw_info);
        raw[3].fields = packetRawFields<vyx_L2_drop_raw_info>();
        raw[4].keySize = sizeof(vyx_router_drop_raw_info);
        raw[4].fields = packetRawFields<vyx_router_drop_raw_info>();
        raw[5].keySize = sizeof(vyx_tunnel_drop_raw_info);
        raw[5].fields = packetRawFields<vyx_tunnel_drop_raw_info>();

        using BD = vyx_buffer_drop_aggregate_data;
        aggregate[0] = flowLayout<vyx_buffer_drop_aggregate_key, BD>();
        aggregate[0].fields.insert(aggregate[0].fields.end(),
                                   {{"tc_valid", Kind::Flag8, Part::Data, offsetof(BD, tc_valid), 0},
                                    {"tc", Kind::U8, Part::Data, offsetof(BD, tc), 0},
                                    {"tc_watermark", Kind::U16, Part::Data, offsetof(BD, tc_watermark), 0},
                                    {"latency_watermark", Kind::U32, Part::Data, offsetof(BD, latency_watermark), 0}});
        using AK = vyx_acl_drop_aggregate_key;
        aggregate[1] = flowLayout<AK, vyx_acl_drop_aggregate_data>();
        aggregate[1].fields.insert(aggregate[1].fields.end(),
                                   {{"acl_value", Kind::U64, Part::Key, offsetof(AK, acl_value), 0},
                                    {"acl_table", Kind::Text, Part::Key, offsetof(AK, acl_table), 0},
                                    {"acl_rule", Kind::Text, Part::Key, offsetof(AK, acl_rule), 0}});
        using LK = vyx_L1_drop_aggregate_key;
        using LD = vyx_L1_drop_aggregate_data;
        aggregate[2].keySize = sizeof(LK);
        aggregate[2].dataSize = sizeof(LD);
        aggregate[2].fields = {{"port", Kind::U32, Part::Key, offsetof(LK, port), 0},
                               {"port_up", Kind::Flag8, Part::Data, offsetof(LD, port_up), 0},
                               {"down_reason", Kind::Text, Part::Data, offsetof(LD, down_reason), 0},
                               {"down_description", Kind::Text, Part::Data, offsetof(LD, down_description), 0},
                               {"state_changes", Kind::U64, Part::Data, offsetof(LD, state_changes), 0},
                               {"symbol_errors", Kind::U64, Part::Data, offsetof(LD, symbol_errors), 0},
                               {"fcs_errors", Kind::U64, Part::Data, offsetof(LD, fcs_errors), 0}};
        aggregate[3] = flowLayout<vyx_L2_drop_aggregate_key, vyx_L2_drop_aggregate_data>();
        aggregate[4] = flowLayout<vyx_router_drop_aggregate_key, vyx_router_drop_aggregate_data>();
        aggregate[5] = flowLayout<vyx_tunnel_drop_aggregate_key, vyx_tunnel_drop_aggregate_data>();
    }
};

const Layouts& layouts()
{
    // Built once, the first time it is used, and shared by the callbacks and the expectation.
    static const Layouts instance;
    return instance;
}

// group must lie in 0..kGroups-1; no check is made here.
const Layout& layoutOf(int group, bool aggregate)
{
    return aggregate ? layouts().aggregate[group] : layouts().raw[group];
}

// Where a record points at a text, and the reason record's two.
std::vector<std::pair<Part, size_t>> textOffsets(const Layout& layout)
{
    // The order follows the fields, with two slots for each reason. Captured and expected records
    // both index their texts by this order, so they compare slot by slot.
    std::vector<std::pair<Part, size_t>> at;
    for (const Field& f : layout.fields) {
        if (f.kind == Kind::Text) {
            at.emplace_back(f.part, f.offset);
        } else if (f.kind == Kind::Reason) {
            at.emplace_back(f.part, f.offset + offsetof(vyx_reason_record, description));
            at.emplace_back(f.part, f.offset + offsetof(vyx_reason_record, recommendedAction));
        }
    }
    return at;
}

// ---- one record as delivered, or as expected ----

struct Record {
    int group = 0;
    bool aggregate = false;
    std::vector<uint8_t> key;   // pointers zeroed: their targets are in texts and packet
    std::vector<uint8_t> data;
    std::vector<std::optional<std::string>> texts;  // in textOffsets order; nullopt for a null pointer
    std::string packet;
    // Records that are captured keep true. The expectation sets it to false when the line has no
    // timestamp, and the check then takes the time stamp from the pull instead.
    bool timestampGiven = true;
};

// Copied over the pointer slots of captured records, so their bytes match the zero-filled slots of
// expected records.
const uint8_t* nullPointer = nullptr;

std::vector<uint8_t>& partOf(Record& r, Part part)
{
    return part == Part::Key ? r.key : r.data;
}

// Copies what the callback was handed before the library frees it.
Record capture(int group, bool aggregate, const uint8_t* key, const uint8_t* data)
{
    const Layout& layout = layoutOf(group, aggregate);
    Record r;
    r.group = group;
    r.aggregate = aggregate;
    r.key.assign(key, key + layout.keySize);
    if (data != nullptr) {
        r.data.assign(data, data + layout.dataSize);
    }
    for (const auto& [part, offset] : textOffsets(layout)) {
        std::vector<uint8_t>& bytes = partOf(r, part);
        const char* text = nullptr;
        std::memcpy(&text, bytes.data() + offset, sizeof(text));
        r.texts.push_back(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
        std::memcpy(bytes.data() + offset, &nullPointer, sizeof(nullPointer));
    }
    for (const Field& f : layout.fields) {
        if (f.kind == Kind::Packet) {
            const uint8_t* packet = nullptr;
            uint32_t size = 0;
            std::memcpy(&packet, r.key.data() + f.offset, sizeof(packet));
            std::memcpy(&size, r.key.data() + f.sizeOffset, sizeof(size));
            // These two checks together hold that the pointer is null exactly when the size is
            // zero.
            VYX_FUZZ_CHECK(size == 0 || packet != nullptr, "packet of " << size << " bytes at a null pointer");
            VYX_FUZZ_CHECK(size != 0 || packet == nullptr, "empty packet with a pointer");
            if (packet != nullptr) {
                r.packet.assign(reinterpret_cast<const char*>(packet), size);
            }
            std::memcpy(r.key.data() + f.offset, &nullPointer, sizeof(nullPointer));
        }
    }
    return r;
}

// One call of a group callback. attr is filled only for aggregate calls and stays zero for raw
// ones.
struct Delivery {
    int group;
    bool aggregate;
    uint32_t count;
    std::vector<Record> records;
    vyx_drop_aggregate_attr attr{};
};

// Created in LLVMFuzzerInitialize and cleared before each pull. The callbacks add to it during the
// pull.
std::vector<Delivery>* deliveries = nullptr;

template <int Group>
vyx_status rawCallback(const void* records, const uint32_t* count)
{
    // The records lie back to back, keySize bytes each. In group 1, the record at index 2 starts 2
    // * sizeof(vyx_acl_drop_raw_info) bytes in.
    Delivery d{Group, false, *count, {}, {}};
    const size_t size = layoutOf(Group, false).keySize;
    for (uint32_t i = 0; i < *count; ++i) {
        d.records.push_back(capture(Group, false, static_cast<const uint8_t*>(records) + i * size, nullptr));
    }
    deliveries->push_back(std::move(d));
    return VYX_STATUS_SUCCESS_E;
}

template <int Group>
vyx_status aggregateCallback(const void* keys, const void* data, const uint32_t* count,
                             const vyx_drop_aggregate_attr* attr)
{
    // Keys and data are parallel arrays with their own strides. The attributes are copied, because
    // the check reads them after the callback has returned.
    Delivery d{Group, true, *count, {}, *attr};
    const Layout& layout = layoutOf(Group, true);
    for (uint32_t i = 0; i < *count; ++i) {
        d.records.push_back(capture(Group, true, static_cast<const uint8_t*>(keys) + i * layout.keySize,
                                    static_cast<const uint8_t*>(data) + i * layout.dataSize));
    }
    deliveries->push_back(std::move(d));
    return VYX_STATUS_SUCCESS_E;
}

// ---- what the format makes of one line ----

// Whether a line must be rejected, must be delivered, or is one the format leaves open.
enum class Verdict { Skip, Reject, Deliver, Open };

// why explains a rejection in the failure message. For an Open line, record is left unset if the
// reading did not reach the end.
struct Reading {
    Verdict verdict = Verdict::Open;
    std::optional<Record> record;  // set for Deliver, and for Open lines read this far
    std::string why;
};

// Holds only a reference to the line, so the line must outlive the reader. Once open is set it
// stays set, and any rejection after that becomes Open.
class ExpectedReading {
public:
    explicit ExpectedReading(const std::string& line) : line(line) {}

    Reading read()
    {
        Reading r;
        // An empty line is skipped. A line of only spaces, tabs and carriage returns is left Open,
        // with no record.
        if (line.empty() || line.find_first_not_of(" \t\r") == std::string::npos) {
            r.verdict = line.empty() ? Verdict::Skip : Verdict::Open;
            return r;
        }
        bool allSpace = true;
        for (unsigned char c : line) {
            allSpace = allSpace && std::isspace(c);
        }
        if (allSpace) {
            return r;  // \v and \f: blank to some readers, not JSON to others
        }
        // Runs before jsoncpp, so a control character leads to rejection whatever the JSON reader
        // would make of it.
        if (!controlCharactersFit()) {
            return reject("a control character that JSON allows nowhere there");
        }
        // Reading goes on after this point, so the record can still be predicted for whatever
        // follows.
        if (hasSurrogateEscape()) {
            open = true;  // lone surrogates are read differently by different JSON readers
        }
        Json::CharReaderBuilder builder;
        // Strict mode also turns away, among other things, comments, repeated keys and text after
        // the value.
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value parsed;
        std::string errors;
        if (!reader->parse(line.data(), line.data() + line.size(), &parsed, &errors)) {
            return reject("not JSON (strict jsoncpp: " + errors + ")");
        }
        // read only: jsoncpp's non-const access would add the members it looks for
        const Json::Value& root = parsed;
        if (!root.isObject()) {
            return reject("not an object");
        }
        // Const access to a missing member gives a null value, so a line without a group is
        // rejected here.
        const Json::Value& group = root["group"];
        if (!group.isString()) {
            return reject("no group text");
        }
        int g = 0;
        while (g < kGroups && !sameIgnoringCase(group.asString(), kGroupNames[g])) {
            ++g;
        }
        if (g == kGroups) {
            return reject("unknown group");
        }
        bool aggregate = false;
        // Without "kind" the record is raw. A kind that is not text, or a text other than raw or
        // aggregate in any case, is rejected.
        if (root.isMember("kind")) {
            const Json::Value& kind = root["kind"];
            if (kind.isString() && sameIgnoringCase(kind.asString(), "aggregate")) {
                aggregate = true;
            } else if (!(kind.isString() && sameIgnoringCase(kind.asString(), "raw"))) {
                return reject("kind is neither raw nor aggregate");
            }
        }
        const Layout& layout = layoutOf(g, aggregate);
        Record rec;
        rec.group = g;
        rec.aggregate = aggregate;
        // Zero-filled, so every field the line leaves out is expected as zero.
        rec.key.assign(layout.keySize, 0);
        rec.data.assign(layout.dataSize, 0);
        rec.timestampGiven = false;
        // Every slot starts as nullopt, so a text the line omits is expected as a null pointer.
        std::vector<std::optional<std::string>> texts(textOffsets(layout).size());
        for (const std::string& name : root.getMemberNames()) {
            if (name == "group" || name == "kind") {
                continue;
            }
            const Field* field = nullptr;
            for (const Field& f : layout.fields) {
                if (name == f.name) {
                    field = &f;
                }
            }
            if (field == nullptr) {
                // Only the L1 aggregate layout lacks a reason. Any other unknown member leads to
                // rejection.
                if (g == VYX_DROP_REASON_GROUP_L1_E && aggregate && name == "reason") {
                    // a common key, yet the L1 aggregate records have no reason
                    open = true;
                    continue;
                }
                return reject("key " + printable(name) + " not allowed here");
            }
            // store sets why when it fails, and reject then carries that reason.
            if (!store(*field, root[name], rec, texts, layout)) {
                return reject(why);
            }
        }
        rec.texts = texts;
        r.record = rec;
        // Any sign of a case the format leaves open, met anywhere in the line, lowers Deliver to
        // Open.
        r.verdict = open ? Verdict::Open : Verdict::Deliver;
        return r;
    }

private:
    Reading reject(const std::string& reason)
    {
        Reading r;
        // Once open is set, a line that would be rejected may still be delivered, so its verdict
        // is Open.
        r.verdict = open ? Verdict::Open : Verdict::Reject;
        r.why = reason;
        return r;
    }

    // The lengths are compared first, and then each byte is compared after ASCII upper-casing.
    static bool sameIgnoringCase(const std::string& a, const char* b)
    {
        if (a.size() != std::strlen(b)) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
                return false;
            }
        }
        return true;
    }

    // JSON allows tab and carriage return between tokens only, and no other control character.
    bool controlCharactersFit() const
    {
        // Tracks whether the scan is inside a string. A backslash skips the character that follows
        // it, so an escaped quote does not end the string. Inside a string every byte below 0x20
        // fails.
        bool inText = false;
        for (size_t i = 0; i < line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            if (inText) {
                if (c < 0x20) {
                    return false;
                }
                if (c == '\\') {
                    ++i;
                } else if (c == '"') {
                    inText = false;
                }
            } else if (c == '"') {
                inText = true;
            } else if (c < 0x20 && c != '\t' && c != '\r') {
                return false;
            }
        }
        return true;
    }

    bool hasSurrogateEscape() const
    {
        for (size_t at = line.find("\\u"); at != std::string::npos; at = line.find("\\u", at + 1)) {
            if (at + 3 < line.size() && (line[at + 2] == 'd' || line[at + 2] == 'D') &&
                std::strchr("89abcdefABCDEF", line[at + 3]) != nullptr) {
                return true;
            }
        }
        return false;
    }

    bool fail(const std::string& reason)
    {
        // Stores the reason and returns false, so store can pass the failure straight up.
        why = reason;
        return false;
    }

    // A JSON integer no wider than max, read from its own text: jsoncpp keeps no trace of
    // leading zeros or of the difference between 0 and -0.
    bool whole(const Json::Value& v, const char* name, uint64_t max, bool flag, uint64_t& out)
    {
        // Only fields of kind Flag8 accept true and false, as 1 and 0.
        if (flag && v.isBool()) {
            out = v.asBool() ? 1 : 0;
            return true;
        }
        if (!v.isNumeric()) {
            return fail(std::string(name) + ": not a number");
        }
        // The offsets are relative to the start of the line because the parse was given
        // line.data(). Figures such as 1.0 or 1e3 fail the digit check below.
        const std::string text = line.substr(static_cast<size_t>(v.getOffsetStart()),
                                             static_cast<size_t>(v.getOffsetLimit() - v.getOffsetStart()));
        size_t i = text[0] == '-' ? 1 : 0;
        if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos) {
            return fail(std::string(name) + ": " + text + " is no whole number");
        }
        // "0" passes, while "007" fails.
        if (text[i] == '0' && text.size() > i + 1) {
            return fail(std::string(name) + ": leading zero in " + text);
        }
        // Only "-0" is let through among negative figures, and only as Open. "-5" fails.
        if (text == "-0") {
            open = true;
        } else if (i == 1) {
            return fail(std::string(name) + ": negative");
        }
        // Numbers of more than 20 digits are turned away before accumulating, so the 128-bit sum
        // can never overflow. For example, "256" against UINT8_MAX fails just below.
        if (text.size() - i > 20) {
            return fail(std::string(name) + ": out of range");
        }
        unsigned __int128 value = 0;
        for (; i < text.size(); ++i) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        if (value > max) {
            return fail(std::string(name) + ": out of range");
        }
        out = static_cast<uint64_t>(value);
        return true;
    }

    bool text(const Json::Value& v, const char* name, std::optional<std::string>& out)
    {
        // JSON null stands for a null pointer in the record.
        if (v.isNull()) {
            out.reset();
            return true;
        }
        if (!v.isString()) {
            return fail(std::string(name) + ": not a text");
        }
        const std::string s = v.asString();
        // A C string cannot hold a NUL, so a text that contains one is rejected.
        if (s.find('\0') != std::string::npos) {
            return fail(std::string(name) + ": holds a NUL");
        }
        out = s;
        return true;
    }

    template <typename T>
    static void put(std::vector<uint8_t>& bytes, size_t offset, T value)
    {
        // memcpy writes at any offset, aligned or not.
        std::memcpy(bytes.data() + offset, &value, sizeof(value));
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    size_t textIndex(const Layout& layout, Part part, size_t offset)
    {
        // Every caller passes a text or reason slot of this same layout, and textOffsets lists
        // each of these.
        const auto at = textOffsets(layout);
        for (size_t i = 0; i < at.size(); ++i) {
            if (at[i].first == part && at[i].second == offset) {
                return i;
            }
        }
        return 0;
    }

    bool store(const Field& f, const Json::Value& v, Record& rec, std::vector<std::optional<std::string>>& texts,
               const Layout& layout)
    {
        std::vector<uint8_t>& bytes = partOf(rec, f.part);
        uint64_t n = 0;
        switch (f.kind) {
        case Kind::U8:
        case Kind::Flag8:
            // Flag8 has the width of U8 but also takes true and false.
            if (!whole(v, f.name, UINT8_MAX, f.kind == Kind::Flag8, n)) {
                return false;
            }
            put(bytes, f.offset, static_cast<uint8_t>(n));
            return true;
        case Kind::U16:
            if (!whole(v, f.name, UINT16_MAX, false, n)) {
                return false;
            }
            put(bytes, f.offset, static_cast<uint16_t>(n));
            return true;
        case Kind::U32:
            if (!whole(v, f.name, UINT32_MAX, false, n)) {
                return false;
            }
            put(bytes, f.offset, static_cast<uint32_t>(n));
            return true;
        case Kind::U64:
            if (!whole(v, f.name, UINT64_MAX, false, n)) {
                return false;
            }
            put(bytes, f.offset, n);
            return true;
        case Kind::Text:
            return text(v, f.name, texts[textIndex(layout, f.part, f.offset)]);
        case Kind::Packet: {
            // A null packet leaves the packet empty and its size at zero.
            if (v.isNull()) {
                return true;
            }
            if (!v.isString()) {
                return fail("packet: not a text");
            }
            const std::string hex = v.asString();
            if (hex.size() % 2 != 0) {
                return fail("packet: odd number of digits");
            }
            for (size_t i = 0; i < hex.size(); i += 2) {
                const int high = hexDigit(hex[i]);
                const int low = hexDigit(hex[i + 1]);
                if (high < 0 || low < 0) {
                    return fail("packet: not hex");
                }
                // Two digits make one byte, in either case. For example, "0aFF" gives the bytes
                // 0x0a and 0xff and a size of 2, and "" gives no bytes.
                rec.packet += static_cast<char>((high << 4) | low);
            }
            // The byte count goes in its own slot, separate from the pointer.
            put(bytes, f.sizeOffset, static_cast<uint32_t>(rec.packet.size()));
            return true;
        }
        case Kind::Mac: {
            if (v.isNull()) {
                return true;
            }
            // A value that is not text becomes "", which then fails the length test.
            const std::string t = v.isString() ? v.asString() : "";
            if (t.size() != 17) {
                return fail(std::string(f.name) + ": not aa:bb:cc:dd:ee:ff");
            }
            for (size_t i = 0; i < 6; ++i) {
                const int high = hexDigit(t[3 * i]);
                const int low = hexDigit(t[3 * i + 1]);
                // Separators are required at positions 2, 5, 8, 11 and 14, so "00:11:22:33:44:55"
                // is accepted.
                if (high < 0 || low < 0 || (i < 5 && t[3 * i + 2] != ':')) {
                    return fail(std::string(f.name) + ": not aa:bb:cc:dd:ee:ff");
                }
                bytes[f.offset + i] = static_cast<uint8_t>((high << 4) | low);
            }
            return true;
        }
        case Kind::Timestamp: {
            if (!v.isObject()) {
                return fail("timestamp: not an object");
            }
            int64_t sec = 0;
            uint64_t nsec = 0;
            // Only sec and nsec are allowed, and a missing one stays zero. Even {} counts as a
            // given timestamp.
            for (const std::string& name : v.getMemberNames()) {
                if (name == "sec") {
                    const Json::Value& s = v[name];
                    // The sign is taken from the first character of the number's own text.
                    const bool negative = s.isNumeric() && line[static_cast<size_t>(s.getOffsetStart())] == '-';
                    uint64_t magnitude = 0;
                    if (negative) {
                        // the magnitude of a negative figure, read as a positive one
                        Json::Value copy = s;
                        // Moving the start one character past the '-' lets whole read the digits.
                        // The limit of 2^63 lets "-9223372036854775808" through as the smallest
                        // value of int64.
                        copy.setOffsetStart(s.getOffsetStart() + 1);
                        if (!whole(copy, "timestamp.sec", uint64_t(1) << 63, false, magnitude)) {
                            return false;
                        }
                        // The subtraction is done in unsigned arithmetic, so a magnitude of 2^63
                        // wraps to the smallest value of int64.
                        sec = static_cast<int64_t>(0 - magnitude);
                        // whole sees only "0" here, so "-0" has to be marked open at this point.
                        if (magnitude == 0) {
                            open = true;
                        }
                    } else {
                        if (!whole(s, "timestamp.sec", static_cast<uint64_t>(INT64_MAX), false, magnitude)) {
                            return false;
                        }
                        sec = static_cast<int64_t>(magnitude);
                    }
                } else if (name == "nsec") {
                    if (!whole(v[name], "timestamp.nsec", 999999999, false, nsec)) {
                        return false;
                    }
                } else {
                    return fail("timestamp: unknown key");
                }
            }
            timespec ts{};
            ts.tv_sec = static_cast<time_t>(sec);
            ts.tv_nsec = static_cast<long>(nsec);
            put(bytes, f.offset, ts);
            rec.timestampGiven = true;
            return true;
        }
        case Kind::Reason: {
            // A null reason leaves its id, severity and both texts at zero.
            if (v.isNull()) {
                return true;
            }
            if (!v.isObject()) {
                return fail("reason: not an object");
            }
            for (const std::string& name : v.getMemberNames()) {
                const Json::Value& m = v[name];
                if (name == "id") {
                    if (!whole(m, "reason.id", UINT32_MAX, false, n)) {
                        return false;
                    }
                    put(bytes, f.offset + offsetof(vyx_reason_record, id), static_cast<uint32_t>(n));
                } else if (name == "severity") {
                    // The severity is capped at 2147483647, the largest value of a signed 32-bit
                    // integer, below the full range of UINT32_MAX.
                    if (!whole(m, "reason.severity", 2147483647, false, n)) {
                        return false;
                    }
                    put(bytes, f.offset + offsetof(vyx_reason_record, severity), static_cast<uint32_t>(n));
                } else if (name == "description" || name == "action") {
                    const size_t at = f.offset + (name == "description" ? offsetof(vyx_reason_record, description)
                                                                        : offsetof(vyx_reason_record, recommendedAction));
                    if (!text(m, ("reason." + name).c_str(), texts[textIndex(layout, f.part, at)])) {
                        return false;
                    }
                } else {
                    return fail("reason: unknown key");
                }
            }
            return true;
        }
        }
        // Every kind returns within the switch, so this is reached only by a value outside the
        // enum.
        return fail("unknown field kind");
    }

    const std::string& line;
    bool open = false;
    std::string why;
};

// ---- the library, set up once ----

vyx::test::SimFolder* sim = nullptr;
vyx::test::LogCapture* logs = nullptr;
// Set by vyx_user_channel_create in LLVMFuzzerInitialize. All six groups are bound to it.
vyx_user_channel_id channel = 0;

template <int Group>
void initGroup()
{
    vyx_group_attr_record attr{};
    vyx_group_callbacks_record callbacks{};
    callbacks.group = static_cast<vyx_drop_reason_group>(Group);
    callbacks.raw_cb = rawCallback<Group>;
    callbacks.aggregate_cb = aggregateCallback<Group>;
    const auto group = static_cast<vyx_drop_reason_group>(Group);
    if (vyx_drop_reason_group_init(group, &attr, &callbacks) != VYX_STATUS_SUCCESS_E ||
        vyx_drop_reason_group_bind(group, channel) != VYX_STATUS_SUCCESS_E ||
        vyx_drop_reason_group_enable(group, nullptr) != VYX_STATUS_SUCCESS_E) {
        std::fprintf(stderr, "cannot set up group %d\n", Group);
        std::exit(1);
    }
}

timespec now()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// True when a is earlier than b or the same time as b.
bool notAfter(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

// Splits on '\n' without keeping empty text after the last feed. For example, "a\n\nb\n" gives
// "a", "", "b", so index i is line i + 1.
std::vector<std::string> linesOf(const std::string& feed)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < feed.size()) {
        size_t end = feed.find('\n', start);
        if (end == std::string::npos) {
            end = feed.size();
        }
        lines.push_back(feed.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string describe(const Record& r)
{
    std::string out = std::string(kGroupNames[r.group]) + (r.aggregate ? " aggregate" : " raw");
    char hex[4];
    out += " key ";
    for (uint8_t b : r.key) {
        std::snprintf(hex, sizeof(hex), "%02x", b);
        out += hex;
    }
    out += " data ";
    for (uint8_t b : r.data) {
        std::snprintf(hex, sizeof(hex), "%02x", b);
        out += hex;
    }
    out += " texts";
    for (const auto& t : r.texts) {
        out += " " + (t ? printable(*t) : std::string("null"));
    }
    out += " packet " + printable(r.packet);
    return out;
}

// Every raw layout has a timestamp field. The 0 returned at the end is never reached for any of
// them.
size_t timestampOffset(int group)
{
    for (const Field& f : layouts().raw[group].fields) {
        if (f.kind == Kind::Timestamp) {
            return f.offset;
        }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // These objects are made once and kept for the whole run. Each input clears them again.
    sim = new vyx::test::SimFolder("VYX_SIM_DIR", vyx::test::SimTrace::Off);
    logs = new vyx::test::LogCapture();
    deliveries = new std::vector<Delivery>();
    vyx_init_params params{};
    params.enable_flag = 1;
    vyx_channel_mode_record mode{};
    mode.pull_mode = 1;
    mode.pull_enable = 1;
    if (vyx_init(&params) != VYX_STATUS_SUCCESS_E ||
        vyx_user_channel_create(VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E, &channel) != VYX_STATUS_SUCCESS_E ||
        vyx_user_channel_set(channel, &mode) != VYX_STATUS_SUCCESS_E) {
        std::fprintf(stderr, "cannot set up the library\n");
        std::exit(1);
    }
    // All six groups share the one channel, so a line of any group has a receiver.
    initGroup<0>();
    initGroup<1>();
    initGroup<2>();
    initGroup<3>();
    initGroup<4>();
    initGroup<5>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // whole lines, as writers beside a pull write them: a last line without its line feed
    // stays pending while a writer may still be at it (platform/vyx/README.md)
    std::string feed(reinterpret_cast<const char*>(data), size);
    if (!feed.empty() && feed.back() != '\n') {
        // The added line feed completes every line, so no line should be left pending.
        feed += '\n';
    }
    // what earlier inputs left in the folder must not count
    sim->clearDrops();
    sim->write("drops.jsonl", feed);
    sim->remove("drops.rejected");
    logs->clear();
    deliveries->clear();

    // These two times bracket the pull. Time stamps taken from the pull and aggregate windows must
    // fall between them.
    const timespec before = now();
    const vyx_status status = vyx_user_channel_pull(channel);
    const timespec after = now();
    VYX_FUZZ_CHECK(status == VYX_STATUS_SUCCESS_E, "pull status " << status << " for " << printable(feed));

    const std::vector<std::string> lines = linesOf(feed);
    std::vector<Reading> readings;
    for (const std::string& line : lines) {
        readings.push_back(ExpectedReading(line).read());
    }

    // Which lines the library rejected, by the line numbers of its warnings.
    const std::string prefix = "libvyx: " + sim->file("drops.jsonl") + " line ";
    std::set<size_t> rejected;
    for (const vyx::test::LogEntry& entry : logs->entries()) {
        if (entry.priority == LOG_WARNING && entry.text.compare(0, prefix.size(), prefix) == 0) {
            // The line number is read from the digits that follow the prefix.
            rejected.insert(std::strtoul(entry.text.c_str() + prefix.size(), nullptr, 10));
        }
    }
    std::string rejectedLines;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool gone = rejected.count(i + 1) != 0;
        const Reading& r = readings[i];
        // A line that must be rejected has to be reported, and a line that must be delivered or
        // skipped must not be. An Open line may go either way.
        VYX_FUZZ_CHECK(!(r.verdict == Verdict::Reject && !gone),
                       "line " << i + 1 << " not rejected (" << r.why << "): " << printable(lines[i]));
        VYX_FUZZ_CHECK(!((r.verdict == Verdict::Deliver || r.verdict == Verdict::Skip) && gone),
                       "line " << i + 1 << " rejected: " << printable(lines[i]));
        if (gone) {
            rejectedLines += lines[i] + "\n";
        }
    }
    VYX_FUZZ_CHECK(rejected.empty() || *rejected.rbegin() <= lines.size(), "a warning names a line past the feed");
    // The file must hold exactly the rejected lines in file order, each ending in a line feed. A
    // missing file counts as empty.
    const std::string keptAside = sim->exists("drops.rejected") ? sim->read("drops.rejected") : "";
    VYX_FUZZ_CHECK(keptAside == rejectedLines,
                   "drops.rejected holds " << printable(keptAside) << ", expected " << printable(rejectedLines));

    // Nothing but blank lines may stay pending on a channel that carries every group.
    for (const std::string& line : linesOf(sim->pending())) {
        VYX_FUZZ_CHECK(line.find_first_not_of(" \t\r") == std::string::npos,
                       "line left pending: " << printable(line) << " of " << printable(feed));
    }

    // The delivered lines, by group and kind in file order; lines the rules leave open and no
    // reading could follow make the records unpredictable.
    std::vector<Record> expected[kGroups][2];
    for (size_t i = 0; i < lines.size(); ++i) {
        // Rejected lines, skipped lines and blank Open lines give no record.
        if (rejected.count(i + 1) != 0 || readings[i].verdict == Verdict::Skip ||
            (readings[i].verdict == Verdict::Open && lines[i].find_first_not_of(" \t\r") == std::string::npos)) {
            continue;
        }
        if (!readings[i].record) {
            // An Open line that was not rejected and whose reading did not finish makes the
            // records unpredictable. The checks on records are then skipped, after the checks on
            // rejections have already run.
            return 0;
        }
        const Record& r = *readings[i].record;
        expected[r.group][r.aggregate ? 1 : 0].push_back(r);
    }
    // Deliveries are expected in group order, raw before aggregate within each group, with one
    // call for each pair that has records.
    size_t call = 0;
    bool pullTimeSeen = false;
    timespec pullTime{};
    for (int g = 0; g < kGroups; ++g) {
        for (int kind = 0; kind < 2; ++kind) {
            const std::vector<Record>& want = expected[g][kind];
            if (want.empty()) {
                continue;
            }
            VYX_FUZZ_CHECK(call < deliveries->size(), "no " << (kind ? "aggregate" : "raw") << " call for "
                                                            << kGroupNames[g] << " in " << printable(feed));
            Delivery& d = (*deliveries)[call++];
            VYX_FUZZ_CHECK(d.group == g && d.aggregate == (kind == 1),
                           "call " << call << " is for " << kGroupNames[d.group] << (d.aggregate ? " aggregate" : " raw")
                                   << ", expected " << kGroupNames[g] << (kind ? " aggregate" : " raw") << " in "
                                   << printable(feed));
            VYX_FUZZ_CHECK(d.count == want.size(),
                           d.count << " records, expected " << want.size() << " in " << printable(feed));
            if (kind == 1) {
                // The attributes must give the same count as the call, and reserved_4 must be
                // zero.
                VYX_FUZZ_CHECK(d.attr.record_count == d.count && d.attr.reserved_4 == 0,
                               "aggregate attributes: count " << d.attr.record_count);
                VYX_FUZZ_CHECK(notAfter(before, d.attr.window_end) && notAfter(d.attr.window_end, after) &&
                                   notAfter(d.attr.window_start, d.attr.window_end),
                               "sample window outside the pull");
            }
            for (size_t i = 0; i < want.size(); ++i) {
                Record got = d.records[i];
                // A raw record that has no timestamp in its line must carry a time from within the
                // pull, the same for every such record. It is zeroed here to match the expected
                // record.
                if (!want[i].timestampGiven && kind == 0) {
                    // the time of the pull, the same for every record of it
                    const size_t at = timestampOffset(g);
                    timespec stamp{};
                    std::memcpy(&stamp, got.key.data() + at, sizeof(stamp));
                    VYX_FUZZ_CHECK(notAfter(before, stamp) && notAfter(stamp, after), "time stamp outside the pull");
                    VYX_FUZZ_CHECK(!pullTimeSeen || (stamp.tv_sec == pullTime.tv_sec && stamp.tv_nsec == pullTime.tv_nsec),
                                   "records of one pull with different pull times");
                    pullTimeSeen = true;
                    pullTime = stamp;
                    std::memset(got.key.data() + at, 0, sizeof(stamp));
                }
                VYX_FUZZ_CHECK(got.key == want[i].key && got.data == want[i].data && got.texts == want[i].texts &&
                                   got.packet == want[i].packet,
                               "record " << i << " of the call\n got " << describe(got) << "\nwant " << describe(want[i])
                                         << "\nfeed " << printable(feed));
            }
        }
    }
    // Any call beyond those expected, such as one for a pair with no records, is a failure.
    VYX_FUZZ_CHECK(call == deliveries->size(), deliveries->size() - call << " unexpected callback calls for "
                                                                         << printable(feed));
    return 0;
}
