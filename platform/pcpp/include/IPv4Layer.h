#pragma once

#include <IpAddress.h>
#include <Layer.h>

namespace pcpp {

#pragma pack(push, 1)
struct iphdr {
    // version in the high four bits, header length in 32-bit words in the low four
    uint8_t versionAndIhl;
    uint8_t typeOfService;
    // multi-byte fields in network byte order
    uint16_t totalLength;
    uint16_t ipId;
    uint16_t fragmentOffset;
    uint8_t timeToLive;
    uint8_t protocol;
    uint16_t headerChecksum;
    uint32_t ipSrc;
    uint32_t ipDst;
};
#pragma pack(pop)

class IPv4Layer : public Layer {
public:
    iphdr* getIPv4Header() const { return reinterpret_cast<iphdr*>(getData()); }
    IPv4Address getSrcIPv4Address() const { return IPv4Address(getData() + 12); }
    IPv4Address getDstIPv4Address() const { return IPv4Address(getData() + 16); }
    uint8_t getProtocolNumber() const { return getData()[9]; }

    // More-fragments flag set or a non-zero offset (so the first fragment too).
    bool isFragment() const;

    // Header length x 4, never more than the layer holds.
    size_t getHeaderLen() const override;

    // At least 20 bytes, version 4 and header length at least 5.
    static bool isDataValid(const uint8_t* data, size_t dataLen);

private:
    friend class Packet;
    IPv4Layer() : Layer(IPv4) {}
};

}  // namespace pcpp
