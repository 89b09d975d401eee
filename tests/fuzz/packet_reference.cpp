/*
 * Rebuilds, from the header rules alone, how an Ethernet frame splits into Ethernet, VLAN, IPv4 or
 * IPv6, and TCP or UDP layers, then derives from those layers the fields the raw table shows.
 * referenceLayers walks the frame front to back, appending one RefLayer per recognised header and
 * stopping at the first unknown or invalid one. addIPv4 and addIPv6 append the IP layer and hand
 * its payload range to addTransport. referenceFields calls referenceLayers, then reads the MACs,
 * EtherType, VLAN ID, addresses, protocol and ports straight from the bytes at the offsets those
 * layers give.
 */
#include "packet_reference.h"

#include <arpa/inet.h>

#include <cstdio>

namespace vyx {
namespace fuzz {

namespace {

// Reads a big-endian 16-bit field; the caller must make sure two bytes are readable.
uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

std::string macText(const uint8_t* p)
{
    // Six two-digit groups and five colons make 17 characters, plus the NUL.
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
    return text;
}

std::string ipText(int family, const uint8_t* p)
{
    char text[INET6_ADDRSTRLEN];
    // An address that inet_ntop cannot format yields an empty string.
    return inet_ntop(family, p, text, sizeof(text)) != nullptr ? text : "";
}

// Either tag type is treated as one 4-byte VLAN header.
bool isVlanType(uint16_t type)
{
    return type == 0x8100 || type == 0x88A8;
}

// TCP or UDP behind an IP layer, when its header is valid.
void addTransport(uint8_t protocol, const uint8_t* frame, size_t offset, size_t length, std::vector<RefLayer>& layers)
{
    const uint8_t* p = frame + offset;
    // TCP needs 20 bytes and a data offset (the high nibble of byte 12, in 4-byte words) of at
    // least 5 that fits in the payload; an offset of 8, for example, needs 32 bytes. UDP needs
    // only 8 bytes. Any other protocol adds no layer.
    if (protocol == 6 && length >= 20 && (p[12] >> 4) >= 5 && length >= static_cast<size_t>(p[12] >> 4) * 4) {
        layers.push_back({LayerKind::Tcp, offset, length});
    } else if (protocol == 17 && length >= 8) {
        layers.push_back({LayerKind::Udp, offset, length});
    }
}

void addIPv4(const uint8_t* frame, size_t offset, size_t n, std::vector<RefLayer>& layers)
{
    const uint8_t* p = frame + offset;
    // A payload under 20 bytes, a version other than 4, or a header length below 5 words adds no
    // IPv4 layer, and the list ends with the layer before it.
    if (n < 20 || (p[0] >> 4) != 4 || (p[0] & 0x0f) < 5) {
        return;
    }
    const size_t headerLength = static_cast<size_t>(p[0] & 0x0f) * 4;
    const size_t totalLength = be16(p + 2);
    size_t length = n;
    // The total length trims the layer only when it is non-zero and shorter than the bytes
    // present. It is then raised to at least the header length and capped at n. For example, with
    // n = 60 and a 20-byte header, a total length of 40 gives 40 and a total length of 10 gives
    // 20.
    if (totalLength != 0 && totalLength < n) {
        length = totalLength > headerLength ? totalLength : headerLength;
        if (length > n) {
            length = n;
        }
    }
    layers.push_back({LayerKind::IPv4, offset, length});
    // Bit 0x20 of byte 6 or any of the low 13 bits of bytes 6 and 7 marks a fragment, and a
    // fragment gets no transport layer.
    const bool fragment = (p[6] & 0x20) != 0 || (be16(p + 6) & 0x1fff) != 0;
    // The transport layer gets only the bytes between the IP header and the trimmed end, not the
    // rest of the frame.
    if (!fragment && length > headerLength) {
        addTransport(p[9], frame, offset + headerLength, length - headerLength, layers);
    }
}

void addIPv6(const uint8_t* frame, size_t offset, size_t n, std::vector<RefLayer>& layers)
{
    const uint8_t* p = frame + offset;
    // Fewer than 40 bytes or a version other than 6 adds no IPv6 layer.
    if (n < 40 || (p[0] >> 4) != 6) {
        return;
    }
    // The extension headers are read over the whole frame first.
    uint8_t next = p[6];
    size_t extensions = 0;
    bool lastIsFragment = false;
    for (;;) {
        // Next-header values 0, 43, 60, 51 and 44 are followed as extension headers. Any other
        // value ends the chain and is the protocol handed to addTransport.
        const bool known = next == 0 || next == 43 || next == 60 || next == 51 || next == 44;
        const size_t at = 40 + extensions;
        // The chain also stops when the next extension's first two bytes lie past the bytes
        // present.
        if (!known || at + 2 > n) {
            break;
        }
        // A fragment header's reserved second byte counts as a length, as for the options headers.
        size_t length = 8 * (static_cast<size_t>(p[at + 1]) + 1);
        if (next == 51) {
            // For next-header 51 the length byte counts 4-byte units minus two, so a length byte
            // of 4 gives 24 bytes.
            length = 4 * (static_cast<size_t>(p[at + 1]) + 2);
        }
        lastIsFragment = next == 44;
        next = p[at];
        extensions += length;
    }
    // The layer's length is the fixed header plus the extensions read plus the payload-length
    // field, capped at the bytes present.
    const size_t full = 40 + extensions + be16(p + 4);
    const size_t length = full < n ? full : n;
    layers.push_back({LayerKind::IPv6, offset, length});
    const size_t header = 40 + extensions;
    // If the last extension read was a fragment header, no transport layer is added.
    if (!lastIsFragment && length > header) {
        addTransport(next, frame, offset + header, length - header, layers);
    }
}

} // namespace

std::vector<RefLayer> referenceLayers(const uint8_t* frame, size_t size)
{
    std::vector<RefLayer> layers;
    // Frames under 14 bytes, or whose type field is below 0x0600, give no layers, so decoded stays
    // false.
    if (size < 14 || be16(frame + 12) < 0x0600) {
        return layers;
    }
    // The Ethernet layer and each VLAN layer are given a length that runs to the frame's end.
    layers.push_back({LayerKind::Eth, 0, size});
    size_t offset = 14;
    uint16_t type = be16(frame + 12);
    // Tags are stepped over while the type names a VLAN and four bytes remain; each tag's last two
    // bytes give the next type. For example, 0x8100 followed by 0x0800 gives one VLAN layer and
    // then an IPv4 layer at offset 18.
    while (isVlanType(type) && size - offset >= 4) {
        layers.push_back({LayerKind::Vlan, offset, size - offset});
        type = be16(frame + offset + 2);
        offset += 4;
    }
    // Nothing follows the tags, so no IP layer is looked for.
    if (offset == size) {
        return layers;
    }
    if (type == 0x0800) {
        addIPv4(frame, offset, size - offset, layers);
    } else if (type == 0x86DD) {
        addIPv6(frame, offset, size - offset, layers);
    }
    return layers;
}

RefFields referenceFields(const uint8_t* frame, size_t size)
{
    RefFields fields;
    const std::vector<RefLayer> layers = referenceLayers(frame, size);
    if (layers.empty()) {
        return fields;
    }
    // The destination MAC comes first in the frame and the source MAC at byte 6.
    fields.decoded = true;
    fields.dmac = macText(frame);
    fields.smac = macText(frame + 6);
    // ethType is the outer type field, even when VLAN tags follow it.
    fields.ethType = be16(frame + 12);
    // Behind the Ethernet layer at most one tag is stepped over.
    size_t next = 1;
    // With stacked tags, the layer after the first VLAN is another VLAN, so the IP fields stay
    // unset.
    if (next < layers.size() && layers[next].kind == LayerKind::Vlan) {
        fields.hasVlan = true;
        fields.vlan = be16(frame + layers[next].offset) & 0x0fff;
        ++next;
    }
    if (next >= layers.size()) {
        return fields;
    }
    const RefLayer& ip = layers[next];
    const uint8_t* p = frame + ip.offset;
    if (ip.kind == LayerKind::IPv4) {
        fields.srcIp = ipText(AF_INET, p + 12);
        fields.dstIp = ipText(AF_INET, p + 16);
        fields.ipProto = p[9];
    } else if (ip.kind == LayerKind::IPv6) {
        fields.srcIp = ipText(AF_INET6, p + 8);
        fields.dstIp = ipText(AF_INET6, p + 24);
        fields.ipProto = p[6];
    } else {
        return fields;
    }
    fields.hasIp = true;
    // Ports come only from a TCP or UDP layer directly after the IP layer; otherwise they stay -1,
    // as for a fragment.
    if (next + 1 < layers.size() && (layers[next + 1].kind == LayerKind::Tcp || layers[next + 1].kind == LayerKind::Udp)) {
        const uint8_t* l4 = frame + layers[next + 1].offset;
        fields.srcPort = be16(l4);
        fields.dstPort = be16(l4 + 2);
    }
    return fields;
}

} // namespace fuzz
} // namespace vyx
