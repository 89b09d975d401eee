#pragma once

// PcapPlusPlus's parsing of the Ethernet, VLAN, IPv4, IPv6, TCP and UDP headers, written from
// its documented rules alone (not from the subset under platform/pcpp), and what the raw-event
// table takes from a frame so decoded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyx {
namespace fuzz {

enum class LayerKind { Eth, Vlan, IPv4, IPv6, Tcp, Udp };

struct RefLayer {
    LayerKind kind;
    size_t offset;  // where its header starts in the frame
    size_t length;  // its data: the header and everything it carries
};

// The layers in order, up to the first that is none of the six (an opaque payload).
std::vector<RefLayer> referenceLayers(const uint8_t* frame, size_t size);

// The raw table's packet fields; unset ones stay at their defaults.
struct RefFields {
    bool decoded = false;  // an Ethernet II layer was found in a frame of 14 bytes or more
    std::string smac;
    std::string dmac;
    uint16_t ethType = 0;
    bool hasVlan = false;
    uint16_t vlan = 0;
    bool hasIp = false;
    std::string srcIp;
    std::string dstIp;
    uint8_t ipProto = 0;
    int srcPort = -1;
    int dstPort = -1;
};

RefFields referenceFields(const uint8_t* frame, size_t size);

} // namespace fuzz
} // namespace vyx
