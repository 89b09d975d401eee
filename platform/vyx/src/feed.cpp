/*
 * Turns one JSON text line describing a drop into the exact bytes of a libvyx raw record, or of an
 * aggregate key and data pair. A schema, built once on first use, gives each group and kind its
 * record sizes and a list of field rules naming a member, how it is checked and encoded, and where
 * it lands. parseDropLine parses the line, rejects duplicate members, resolves "group" and "kind",
 * zero-fills the output, then a LineBuilder writes every other member at its offset. Texts and
 * packet bytes are copied into an Arena and stay valid only until its next reset; with a null
 * arena every value is still checked but pointers are written as null.
 */
#include "feed.h"

#include <strings.h>

#include <cstring>
#include <limits>
#include <functional>
#include <vector>

namespace vyx {
namespace sim {

namespace {

// Standard block size of 1 MiB; a larger single request gets a block of exactly its own size.
constexpr size_t kArenaBlock = 1 << 20;
// Blocks kept between pulls: none, the caller needs the memory to format what it was handed.
constexpr size_t kMaxKeptBlocks = 0;
// Limit on decoded packet bytes, checked before any allocation, so at most twice this many hex
// digits.
constexpr size_t kMaxPacketBytes = 16 * 1024 * 1024;

// Kind picks the check and encoding in LineBuilder::store; Flag8 is a byte that also accepts true
// and false.
enum class Kind : uint8_t { U8, Flag8, U16, U32, U64, Text, Packet, Mac, Timestamp, Reason };
enum class Part : uint8_t { Key, Data };

// Maps one JSON member name to a byte offset inside either the key buffer or the data buffer;
// 16-bit offsets hold every offset of these records, whose largest is 200 bytes.
struct FieldRule {
    std::string_view name;
    Kind kind;
    Part part;
    uint16_t offset;
    // Packet only: offset, in the same buffer as the pointer, of the 32-bit byte count.
    uint16_t sizeOffset;  // Packet: where its byte count goes
};

// The sizes are the bytes zero-filled before a line is applied; raw layouts keep the whole record
// in the key part and leave dataSize at 0.
struct RecordLayout {
    size_t keySize = 0;
    size_t dataSize = 0;
    std::vector<FieldRule> fields;
};

FieldRule field(const char* name, Kind kind, size_t offset, Part part = Part::Key, size_t sizeOffset = 0)
{
    return FieldRule{name, kind, part, static_cast<uint16_t>(offset), static_cast<uint16_t>(sizeOffset)};
}

// Fields shared by every raw record that carries a packet; the packet rule also names packet_size
// so the decoded length lands next to the pointer.
template <typename Raw>
std::vector<FieldRule> packetRawFields()
{
    return {
        field("packet", Kind::Packet, offsetof(Raw, packet), Part::Key, offsetof(Raw, packet_size)),
        field("ingress_port", Kind::U32, offsetof(Raw, ingress_port)),
        field("timestamp", Kind::Timestamp, offsetof(Raw, timestamp)),
        field("reason", Kind::Reason, offsetof(Raw, reason)),
    };
}

// Tuple members are addressed by adding the nested offsets, so dst_port in a flow key sits at 0 +
// 24 = 24.
template <typename Key>
std::vector<FieldRule> flowKeyFields()
{
    return {
        field("port", Kind::U32, offsetof(Key, port)),
        field("src_ip", Kind::Text, offsetof(Key, ip) + offsetof(vyx_ip_tuple, src_ip)),
        field("dst_ip", Kind::Text, offsetof(Key, ip) + offsetof(vyx_ip_tuple, dst_ip)),
        field("ip_proto", Kind::U8, offsetof(Key, ip) + offsetof(vyx_ip_tuple, ip_proto)),
        field("src_port", Kind::U32, offsetof(Key, ip) + offsetof(vyx_ip_tuple, src_port)),
        field("dst_port", Kind::U32, offsetof(Key, ip) + offsetof(vyx_ip_tuple, dst_port)),
        field("no_ip", Kind::Flag8, offsetof(Key, no_ip)),
        field("vlan", Kind::U16, offsetof(Key, vlan)),
        field("ethertype", Kind::U16, offsetof(Key, ethertype)),
        field("dmac", Kind::Mac, offsetof(Key, dmac)),
        field("smac", Kind::Mac, offsetof(Key, smac)),
        field("reason", Kind::Reason, offsetof(Key, reason)),
    };
}

// Field order is flow key first, then the data count, then any extras, which may target either
// part (ACL extras go to the key, buffer extras to the data).
template <typename Key, typename Data>
RecordLayout flowAggregate(std::vector<FieldRule> extra = {})
{
    RecordLayout layout;
    layout.keySize = sizeof(Key);
    layout.dataSize = sizeof(Data);
    layout.fields = flowKeyFields<Key>();
    layout.fields.push_back(field("count", Kind::U64, offsetof(Data, count), Part::Data));
    layout.fields.insert(layout.fields.end(), extra.begin(), extra.end());
    return layout;
}

// The raw record lives entirely in the key buffer, so every rule here uses the key part.
template <typename Raw>
RecordLayout packetRaw(std::vector<FieldRule> extra = {})
{
    RecordLayout layout;
    layout.keySize = sizeof(Raw);
    layout.fields = packetRawFields<Raw>();
    layout.fields.insert(layout.fields.end(), extra.begin(), extra.end());
    return layout;
}

// Both arrays are indexed by the group's enumeration value.
struct Schema {
    RecordLayout raw[kGroupCount];
    RecordLayout aggregate[kGroupCount];

    Schema()
    {
        using BR = vyx_buffer_drop_raw_info;
        raw[VYX_DROP_REASON_GROUP_BUFFER_E] = packetRaw<BR>({
            field("egress_port", Kind::U32, offsetof(BR, egress_port)),
            field("tc", Kind::U8, offsetof(BR, tc)),
            field("tc_valid", Kind::Flag8, offsetof(BR, tc_valid)),
            field("occupancy", Kind::U16, offsetof(BR, occupancy)),
            field("latency", Kind::U32, offsetof(BR, latency)),
        });
        using AR = vyx_acl_drop_raw_info;
        raw[VYX_DROP_REASON_GROUP_ACL_E] = packetRaw<AR>({
            field("acl_value", Kind::U64, offsetof(AR, acl_value)),
            field("acl_table", Kind::Text, offsetof(AR, acl_table)),
            field("acl_rule", Kind::Text, offsetof(AR, acl_rule)),
        });
        using LR = vyx_L1_drop_raw_info;
        // The L1 raw record has no packet, so it is built by hand; a "packet" member on an L1 raw
        // line is therefore an unknown key.
        raw[VYX_DROP_REASON_GROUP_L1_E].keySize = sizeof(LR);
        raw[VYX_DROP_REASON_GROUP_L1_E].fields = {
            field("ingress_port", Kind::U32, offsetof(LR, ingress_port)),
            field("timestamp", Kind::Timestamp, offsetof(LR, timestamp)),
            field("reason", Kind::Reason, offsetof(LR, reason)),
        };
        raw[VYX_DROP_REASON_GROUP_L2_E] = packetRaw<vyx_L2_drop_raw_info>();
        raw[VYX_DROP_REASON_GROUP_L3_E] = packetRaw<vyx_router_drop_raw_info>();
        raw[VYX_DROP_REASON_GROUP_TUNNEL_E] = packetRaw<vyx_tunnel_drop_raw_info>();

        using BK = vyx_buffer_drop_aggregate_key;
        using BD = vyx_buffer_drop_aggregate_data;
        aggregate[VYX_DROP_REASON_GROUP_BUFFER_E] = flowAggregate<BK, BD>({
            field("tc_valid", Kind::Flag8, offsetof(BD, tc_valid), Part::Data),
            field("tc", Kind::U8, offsetof(BD, tc), Part::Data),
            field("tc_watermark", Kind::U16, offsetof(BD, tc_watermark), Part::Data),
            field("latency_watermark", Kind::U32, offsetof(BD, latency_watermark), Part::Data),
        });
        using AK = vyx_acl_drop_aggregate_key;
        aggregate[VYX_DROP_REASON_GROUP_ACL_E] = flowAggregate<AK, vyx_acl_drop_aggregate_data>({
            field("acl_value", Kind::U64, offsetof(AK, acl_value)),
            field("acl_table", Kind::Text, offsetof(AK, acl_table)),
            field("acl_rule", Kind::Text, offsetof(AK, acl_rule)),
        });
        using LK = vyx_L1_drop_aggregate_key;
        using LD = vyx_L1_drop_aggregate_data;
        // L1 aggregates have neither a flow key nor a count: only the port goes in the key, the
        // port state and counters in the data.
        RecordLayout& l1 = aggregate[VYX_DROP_REASON_GROUP_L1_E];
        l1.keySize = sizeof(LK);
        l1.dataSize = sizeof(LD);
        l1.fields = {
            field("port", Kind::U32, offsetof(LK, port)),
            field("port_up", Kind::Flag8, offsetof(LD, port_up), Part::Data),
            field("down_reason", Kind::Text, offsetof(LD, down_reason), Part::Data),
            field("down_description", Kind::Text, offsetof(LD, down_description), Part::Data),
            field("state_changes", Kind::U64, offsetof(LD, state_changes), Part::Data),
            field("symbol_errors", Kind::U64, offsetof(LD, symbol_errors), Part::Data),
            field("fcs_errors", Kind::U64, offsetof(LD, fcs_errors), Part::Data),
        };
        aggregate[VYX_DROP_REASON_GROUP_L2_E] =
            flowAggregate<vyx_L2_drop_aggregate_key, vyx_L2_drop_aggregate_data>();
        aggregate[VYX_DROP_REASON_GROUP_L3_E] =
            flowAggregate<vyx_router_drop_aggregate_key, vyx_router_drop_aggregate_data>();
        aggregate[VYX_DROP_REASON_GROUP_TUNNEL_E] =
            flowAggregate<vyx_tunnel_drop_aggregate_key, vyx_tunnel_drop_aggregate_data>();
    }
};

// Function-local static, built on the first call and shared by every later one.
const Schema& schema()
{
    static const Schema instance;
    return instance;
}

// Indexed by group value 0 to 5, both when naming a group and when matching the "group" member.
const char* const kGroupNames[kGroupCount] = {"BUFFER", "ACL", "L1", "L2", "L3", "TUNNEL"};

// Member names must be unique, or a later value would silently win. Names the first member
// (in line order) that has a namesake later on.
const JsonNode* duplicateMember(const JsonLine& json, const JsonNode& object)
{
    // The member count chooses between the pairwise scan and the hash table below.
    size_t count = 0;
    for (int32_t i = object.firstChild; i >= 0; i = json.at(i).nextSibling) {
        ++count;
    }
    // Sixteen members need at most 120 comparisons; the first i with any later namesake is the
    // earliest duplicated member.
    if (count <= 16) {
        for (int32_t i = object.firstChild; i >= 0; i = json.at(i).nextSibling) {
            for (int32_t j = json.at(i).nextSibling; j >= 0; j = json.at(j).nextSibling) {
                if (json.at(i).key == json.at(j).key) {
                    return &json.at(i);
                }
            }
        }
        return nullptr;
    }
    // A line may hold any number of members: one pass through an open-addressing table of
    // member indices, not one per pair. Node indices grow in line order, so the smallest
    // index is the first member.
    size_t capacity = 32;
    // A power of two at least twice the count keeps the table at most half full and lets masking
    // replace modulo; 40 members give 32, 64, then 128 slots.
    while (capacity < 2 * count) {
        capacity <<= 1;
    }
    std::vector<int32_t> slots(capacity, -1);
    std::hash<std::string_view> hash;
    int32_t earliest = -1;
    for (int32_t i = object.firstChild; i >= 0; i = json.at(i).nextSibling) {
        std::string_view key = json.at(i).key;
        size_t at = hash(key) & (capacity - 1);
        // Linear probing stops on an empty slot or on the slot already holding this name.
        while (slots[at] >= 0 && json.at(slots[at]).key != key) {
            at = (at + 1) & (capacity - 1);
        }
        // A slot keeps the first index of its name, so a repeat compares that first index;
        // earliest ends at the smallest first occurrence, the same member the pairwise scan
        // returns.
        if (slots[at] < 0) {
            slots[at] = i;
        } else if (earliest < 0 || slots[at] < earliest) {
            earliest = slots[at];
        }
    }
    return earliest < 0 ? nullptr : &json.at(earliest);
}

// Wraps the name in double quotes for error messages, with no escaping.
std::string quoted(std::string_view name)
{
    std::string s = "\"";
    s.append(name.data(), name.size());
    s += '"';
    return s;
}

// Writes each member of one parsed line into out_'s buffers; the first bad member sets error_ and
// stops the walk, leaving the buffers partly filled.
class LineBuilder {
public:
    LineBuilder(const JsonLine& json, Arena* arena, ParsedDrop& out, std::string& error)
        : json_(json), arena_(arena), out_(out), error_(error)
    {
    }

    // Walks the top-level members in line order, skipping "group" and "kind", which parseDropLine
    // already read; an unmatched name fails with, for example, "unknown key "vlan" for L1 raw
    // drops".
    bool fill(const RecordLayout& layout, vyx_drop_reason_group group, bool aggregate)
    {
        const JsonNode& root = json_.root();
        for (int32_t i = root.firstChild; i >= 0; i = json_.at(i).nextSibling) {
            const JsonNode& node = json_.at(i);
            if (node.key == "group" || node.key == "kind") {
                continue;
            }
            const FieldRule* found = nullptr;
            for (const FieldRule& f : layout.fields) {
                if (node.key == f.name) {
                    found = &f;
                    break;
                }
            }
            if (found == nullptr) {
                return failWith("unknown key " + quoted(node.key) + " for " + kGroupNames[group] +
                                (aggregate ? " aggregate drops" : " raw drops"));
            }
            uint8_t* base = found->part == Part::Key ? out_.key : out_.data;
            if (!store(*found, node, base)) {
                return false;
            }
        }
        return true;
    }

private:
    bool failWith(std::string reason)
    {
        error_ = std::move(reason);
        return false;
    }

    // Accepts -0 as 0 and any whole number up to max; booleans only when flag is set. For a byte,
    // 256 fails with "out of range (0 to 255)"; overflow means the number does not fit 64 bits at
    // all.
    bool unsignedValue(const JsonNode& node, std::string_view name, uint64_t max, bool flag, uint64_t& v)
    {
        if (flag && node.type == JsonNode::Type::Bool) {
            v = node.boolean ? 1 : 0;
            return true;
        }
        if (node.type != JsonNode::Type::Number || !node.integer) {
            return failWith(quoted(name) + ": expected a whole number");
        }
        if (node.negative && node.magnitude != 0) {
            return failWith(quoted(name) + ": " + std::string(node.text) + " is out of range (0 to " +
                            std::to_string(max) + ")");
        }
        if (node.overflow || node.magnitude > max) {
            return failWith(quoted(name) + ": " + std::string(node.text) + " is out of range (0 to " +
                            std::to_string(max) + ")");
        }
        v = node.magnitude;
        return true;
    }

    // A JSON null, or a null arena, leaves the pointer null; a NUL inside the text is rejected
    // because the copy is read as NUL-terminated and would end early. memcpy stores the pointer's
    // bytes into the byte buffer at any offset.
    bool text(const JsonNode& node, std::string_view name, uint8_t* at)
    {
        const char* p = nullptr;
        if (node.type == JsonNode::Type::String) {
            if (std::memchr(node.text.data(), '\0', node.text.size()) != nullptr) {
                return failWith(quoted(name) + ": text holds a NUL character");
            }
            if (arena_ != nullptr) {
                p = arena_->copyText(node.text);
            }
        } else if (node.type != JsonNode::Type::Null) {
            return failWith(quoted(name) + ": expected a text or null");
        }
        std::memcpy(at, &p, sizeof(p));
        return true;
    }

    // The byte count comes from the hex length and is written even when no arena stores the bytes;
    // an empty text gives a null pointer and size 0. "0aFF" gives size 2 and bytes 0x0a, 0xff.
    bool packet(const JsonNode& node, uint8_t* at, uint8_t* sizeAt)
    {
        const uint8_t* bytes = nullptr;
        uint32_t size = 0;
        if (node.type == JsonNode::Type::String) {
            std::string_view hex = node.text;
            if (hex.size() % 2 != 0) {
                return failWith("\"packet\": odd number of hex digits");
            }
            if (hex.size() / 2 > kMaxPacketBytes) {
                return failWith("\"packet\": longer than " + std::to_string(kMaxPacketBytes) + " bytes");
            }
            size = static_cast<uint32_t>(hex.size() / 2);
            uint8_t* dst = nullptr;
            if (arena_ != nullptr && size != 0) {
                dst = static_cast<uint8_t*>(arena_->allocate(size, 1));
            }
            // Built once: each character's digit value, or -1 when it is not a hex digit.
            static const auto table = [] {
                struct T {
                    int8_t v[256];
                } t{};
                for (int i = 0; i < 256; ++i) {
                    t.v[i] = -1;
                }
                for (int i = 0; i < 10; ++i) {
                    t.v['0' + i] = static_cast<int8_t>(i);
                }
                for (int i = 0; i < 6; ++i) {
                    t.v['a' + i] = static_cast<int8_t>(10 + i);
                    t.v['A' + i] = static_cast<int8_t>(10 + i);
                }
                return t;
            }();
            for (uint32_t i = 0; i < size; ++i) {
                int hi = table.v[static_cast<uint8_t>(hex[2 * i])];
                int lo = table.v[static_cast<uint8_t>(hex[2 * i + 1])];
                if (hi < 0 || lo < 0) {
                    // Positions are 1-based: a bad second digit of the first byte reports position
                    // 2.
                    return failWith("\"packet\": not a hex digit at position " + std::to_string(2 * i + (hi < 0 ? 1 : 2)));
                }
                // Digits are checked even without a destination, so a null arena rejects the same
                // lines.
                if (dst != nullptr) {
                    dst[i] = static_cast<uint8_t>((hi << 4) | lo);
                }
            }
            bytes = dst;
        } else if (node.type != JsonNode::Type::Null) {
            return failWith("\"packet\": expected a hex text");
        }
        std::memcpy(at, &bytes, sizeof(bytes));
        std::memcpy(sizeAt, &size, sizeof(size));
        return true;
    }

    // Null keeps the zero-filled bytes. Bytes are stored as they are parsed, so a late failure
    // leaves earlier ones written, but the line is rejected anyway.
    bool mac(const JsonNode& node, uint8_t* at)
    {
        if (node.type == JsonNode::Type::Null) {
            return true;
        }
        std::string_view t = node.text;
        // Exactly 17 characters guarantees indices up to 3 * 5 + 1 = 16 exist; the last pair needs
        // no trailing colon.
        bool ok = node.type == JsonNode::Type::String && t.size() == 17;
        for (size_t i = 0; ok && i < 6; ++i) {
            int hi = -1;
            int lo = -1;
            char a = t[3 * i];
            char b = t[3 * i + 1];
            auto hv = [](char c) {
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
            };
            hi = hv(a);
            lo = hv(b);
            if (hi < 0 || lo < 0 || (i < 5 && t[3 * i + 2] != ':')) {
                ok = false;
                break;
            }
            at[i] = static_cast<uint8_t>((hi << 4) | lo);
        }
        if (!ok) {
            return failWith(quoted(node.key) + ": expected a MAC address like \"aa:bb:cc:dd:ee:ff\"");
        }
        return true;
    }

    // Both members are optional and default to 0; timestampGiven is set even for an empty object,
    // so callers can tell an explicit zero from an absent timestamp.
    bool timestamp(const JsonNode& node, uint8_t* at)
    {
        if (node.type != JsonNode::Type::Object) {
            return failWith("\"timestamp\": expected an object {\"sec\", \"nsec\"}");
        }
        if (const JsonNode* dup = duplicateMember(json_, node)) {
            return failWith("duplicate key " + quoted(dup->key) + " in \"timestamp\"");
        }
        int64_t sec = 0;
        int64_t nsec = 0;
        for (int32_t i = node.firstChild; i >= 0; i = json_.at(i).nextSibling) {
            const JsonNode& m = json_.at(i);
            if (m.key == "sec") {
                if (m.type != JsonNode::Type::Number || !m.integer) {
                    return failWith("\"timestamp.sec\": expected a whole number");
                }
                // A negative value may reach magnitude 2^63, so the smallest 64-bit integer can be
                // written; the subtraction runs in unsigned arithmetic before the cast.
                uint64_t limit = m.negative ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                                            : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
                if (m.overflow || m.magnitude > limit) {
                    return failWith("\"timestamp.sec\": " + std::string(m.text) + " is out of range");
                }
                sec = m.negative ? static_cast<int64_t>(0 - m.magnitude) : static_cast<int64_t>(m.magnitude);
            } else if (m.key == "nsec") {
                uint64_t v = 0;
                if (!unsignedValue(m, "timestamp.nsec", 999999999, false, v)) {
                    return false;
                }
                nsec = static_cast<int64_t>(v);
            } else {
                return failWith("unknown key " + quoted(m.key) + " in \"timestamp\"");
            }
        }
        struct timespec ts{};
        ts.tv_sec = static_cast<time_t>(sec);
        ts.tv_nsec = static_cast<long>(nsec);
        std::memcpy(at, &ts, sizeof(ts));
        out_.timestampGiven = true;
        return true;
    }

    // Null keeps the zeroed reason; members left out stay zero or null. Severity accepts any value
    // up to 0x7FFFFFFF, not only 1 to 3, and "action" fills recommendedAction.
    bool reason(const JsonNode& node, uint8_t* at)
    {
        if (node.type == JsonNode::Type::Null) {
            return true;
        }
        if (node.type != JsonNode::Type::Object) {
            return failWith("\"reason\": expected an object {\"id\", \"description\", \"severity\", \"action\"}");
        }
        if (const JsonNode* dup = duplicateMember(json_, node)) {
            return failWith("duplicate key " + quoted(dup->key) + " in \"reason\"");
        }
        for (int32_t i = node.firstChild; i >= 0; i = json_.at(i).nextSibling) {
            const JsonNode& m = json_.at(i);
            uint64_t v = 0;
            if (m.key == "id") {
                if (!unsignedValue(m, "reason.id", UINT32_MAX, false, v)) {
                    return false;
                }
                uint32_t id = static_cast<uint32_t>(v);
                std::memcpy(at + offsetof(vyx_reason_record, id), &id, sizeof(id));
            } else if (m.key == "severity") {
                // the largest value the 32-bit enumeration holds
                if (!unsignedValue(m, "reason.severity", VYX_SEVERITY_MAX_E, false, v)) {
                    return false;
                }
                uint32_t severity = static_cast<uint32_t>(v);
                std::memcpy(at + offsetof(vyx_reason_record, severity), &severity, sizeof(severity));
            } else if (m.key == "description") {
                if (!text(m, "reason.description", at + offsetof(vyx_reason_record, description))) {
                    return false;
                }
            } else if (m.key == "action") {
                if (!text(m, "reason.action", at + offsetof(vyx_reason_record, recommendedAction))) {
                    return false;
                }
            } else {
                return failWith("unknown key " + quoted(m.key) + " in \"reason\"");
            }
        }
        return true;
    }

    // Dispatches on the rule's kind with at = base + offset; a packet's size goes to base +
    // sizeOffset, the same buffer as its pointer.
    bool store(const FieldRule& f, const JsonNode& node, uint8_t* base)
    {
        uint8_t* at = base + f.offset;
        uint64_t v = 0;
        switch (f.kind) {
        case Kind::U8:
        case Kind::Flag8:
            if (!unsignedValue(node, f.name, UINT8_MAX, f.kind == Kind::Flag8, v)) {
                return false;
            }
            *at = static_cast<uint8_t>(v);
            return true;
        case Kind::U16: {
            if (!unsignedValue(node, f.name, UINT16_MAX, false, v)) {
                return false;
            }
            uint16_t x = static_cast<uint16_t>(v);
            std::memcpy(at, &x, sizeof(x));
            return true;
        }
        case Kind::U32: {
            if (!unsignedValue(node, f.name, UINT32_MAX, false, v)) {
                return false;
            }
            uint32_t x = static_cast<uint32_t>(v);
            std::memcpy(at, &x, sizeof(x));
            return true;
        }
        case Kind::U64:
            if (!unsignedValue(node, f.name, UINT64_MAX, false, v)) {
                return false;
            }
            std::memcpy(at, &v, sizeof(v));
            return true;
        case Kind::Text:
            return text(node, f.name, at);
        case Kind::Packet:
            return packet(node, at, base + f.sizeOffset);
        case Kind::Mac:
            return mac(node, at);
        case Kind::Timestamp:
            return timestamp(node, at);
        case Kind::Reason:
            return reason(node, at);
        }
        // Reached only when a Kind value has no case above.
        return failWith("internal: unknown field kind");
    }

    const JsonLine& json_;
    Arena* arena_;
    ParsedDrop& out_;
    std::string& error_;
};

}  // namespace

// Bump allocation through the blocks in order; align must be a power of two for the mask. A
// request that does not fit moves on to the next block and abandons the rest of the current one,
// e.g. 1048570 bytes used plus 10 requested.
void* Arena::allocate(size_t size, size_t align)
{
    while (current_ < blocks_.size()) {
        size_t start = (used_ + align - 1) & ~(align - 1);
        if (start + size <= blocks_[current_].capacity) {
            used_ = start + size;
            return blocks_[current_].bytes.get() + start;
        }
        ++current_;
        used_ = 0;
    }
    // A new block holds max(size, 1 MiB); an oversized block is full right after this request.
    size_t cap = size > kArenaBlock ? size : kArenaBlock;
    blocks_.push_back(Block{std::unique_ptr<uint8_t[]>(new uint8_t[cap]), cap});
    current_ = blocks_.size() - 1;
    used_ = size;
    return blocks_.back().bytes.get();
}

// Keeps at most kMaxKeptBlocks standard blocks and frees the rest, never keeping oversized ones;
// with a limit of 0 every block is freed and every pointer handed out before is invalid.
void Arena::reset()
{
    std::vector<Block> keep;
    for (Block& b : blocks_) {
        if (b.capacity == kArenaBlock && keep.size() < kMaxKeptBlocks) {
            keep.push_back(std::move(b));
        }
    }
    blocks_ = std::move(keep);
    current_ = 0;
    used_ = 0;
}

const char* Arena::copyText(std::string_view text)
{
    // One extra byte for the terminator; an empty text still yields a 1-byte "".
    char* p = static_cast<char*>(allocate(text.size() + 1, 1));
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

// For raw records keySize is the whole record.
size_t rawRecordSize(vyx_drop_reason_group group) { return schema().raw[group].keySize; }
size_t aggregateKeySize(vyx_drop_reason_group group) { return schema().aggregate[group].keySize; }
size_t aggregateDataSize(vyx_drop_reason_group group) { return schema().aggregate[group].dataSize; }

// Returns the first timestamp rule's offset; every raw layout in the schema lists one, so the 0
// fallback is not reached for groups 0 to 5.
size_t rawTimestampOffset(vyx_drop_reason_group group)
{
    for (const FieldRule& f : schema().raw[group].fields) {
        if (f.kind == Kind::Timestamp) {
            return f.offset;
        }
    }
    return 0;
}

const char* groupName(uint32_t group)
{
    // Any value outside 0 to 5 is named "?".
    return group < kGroupCount ? kGroupNames[group] : "?";
}

// out.key and out.data must hold the chosen layout's sizes, up to 128 and 200 bytes. Duplicates
// are checked before "group" is looked up, so a repeated "group" is rejected as a duplicate.
bool parseDropLine(std::string_view line, JsonLine& json, Arena* arena, ParsedDrop& out, std::string& error)
{
    if (!json.parse(line, error)) {
        return false;
    }
    const JsonNode& root = json.root();
    if (root.type != JsonNode::Type::Object) {
        error = "not a JSON object";
        return false;
    }
    if (const JsonNode* dup = duplicateMember(json, root)) {
        error = "duplicate key " + quoted(dup->key);
        return false;
    }
    const JsonNode* group = json.member(root, "group");
    if (group == nullptr) {
        error = "missing \"group\"";
        return false;
    }
    if (group->type != JsonNode::Type::String) {
        error = "\"group\": expected a text";
        return false;
    }
    size_t g = 0;
    while (g < kGroupCount) {
        // Comparing lengths first stops prefixes from matching: "l3" matches "L3", "L" matches
        // nothing.
        if (group->text.size() == std::strlen(kGroupNames[g]) &&
            strncasecmp(group->text.data(), kGroupNames[g], group->text.size()) == 0) {
            break;
        }
        ++g;
    }
    if (g == kGroupCount) {
        error = "unknown group " + quoted(group->text);
        return false;
    }
    out.group = static_cast<vyx_drop_reason_group>(g);
    out.aggregate = false;
    const JsonNode* kind = json.member(root, "kind");
    // Without "kind" the line is raw; a "kind" that is not the text raw or aggregate, in any
    // letter case, fails.
    if (kind != nullptr) {
        bool ok = kind->type == JsonNode::Type::String;
        if (ok && kind->text.size() == 9 && strncasecmp(kind->text.data(), "aggregate", 9) == 0) {
            out.aggregate = true;
        } else if (!(ok && kind->text.size() == 3 && strncasecmp(kind->text.data(), "raw", 3) == 0)) {
            error = "\"kind\": expected \"raw\" or \"aggregate\"";
            return false;
        }
    }
    const RecordLayout& layout = out.aggregate ? schema().aggregate[g] : schema().raw[g];
    // Zero-filling makes every member missing from the line read as 0 or null and leaves reserved
    // bytes zero as the header requires; raw layouts zero no data bytes.
    std::memset(out.key, 0, layout.keySize);
    std::memset(out.data, 0, layout.dataSize);
    out.timestampGiven = false;
    LineBuilder builder(json, arena, out, error);
    return builder.fill(layout, out.group, out.aggregate);
}

}  // namespace sim
}  // namespace vyx
