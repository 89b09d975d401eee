#pragma once

#include <IpAddress.h>
#include <Layer.h>

namespace pcpp {

#pragma pack(push, 1)
struct ip6_hdr {
    // version (4 bits), traffic class (8 bits), flow label (20 bits)
    uint8_t versionTrafficClassFlowLabel[4];
    // network byte order
    uint16_t payloadLength;
    uint8_t nextHeader;
    uint8_t hopLimit;
    uint8_t ipSrc[16];
    uint8_t ipDst[16];
};
#pragma pack(pop)

// The fixed header and the extension headers behind it (hop-by-hop, routing,
// fragment, authentication, destination options), which belong to this layer.
class IPv6Layer : public Layer {
public:
    ip6_hdr* getIPv6Header() const { return reinterpret_cast<ip6_hdr*>(getData()); }
    IPv6Address getSrcIPv6Address() const { return IPv6Address(getData() + 8); }
    IPv6Address getDstIPv6Address() const { return IPv6Address(getData() + 24); }

    // The next-header value of the last extension header read (the fixed
    // header's own when there is none): it names the upper layer.
    uint8_t getLastNextHeader() const { return m_LastNextHeader; }
    size_t getExtensionCount() const { return m_ExtensionCount; }
    // A fragment header is among the extensions.
    bool isFragment() const { return m_HasFragment; }

    // 40 plus the extension headers' lengths as their length bytes give them.
    // The last one may run past the frame, and so past the layer's bytes.
    size_t getHeaderLen() const override { return m_HeaderLen; }

    // At least 40 bytes and version 6.
    static bool isDataValid(const uint8_t* data, size_t dataLen);

private:
    friend class Packet;
    IPv6Layer() : Layer(IPv6) {}

    // Reads the extension chain over the layer's bytes, which are still the
    // whole rest of the frame: one more is read while its first two bytes lie
    // inside them, and nothing past them is ever read.
    void parseExtensions();

    size_t m_HeaderLen = 40;
    size_t m_ExtensionCount = 0;
    uint8_t m_LastNextHeader = 0;
    bool m_HasFragment = false;
    bool m_LastIsFragment = false;
};

}  // namespace pcpp
