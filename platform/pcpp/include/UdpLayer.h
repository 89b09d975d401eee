/*
 * Views a UDP header in place in a packet's bytes; its header length is always the fixed eight
 * bytes, whatever the length field says.
 */
#pragma once

#include <Layer.h>

namespace pcpp {

#pragma pack(push, 1)
struct udphdr {
    // network byte order
    uint16_t portSrc;
    uint16_t portDst;
    uint16_t length;
    uint16_t headerChecksum;
};
#pragma pack(pop)

class UdpLayer : public Layer {
public:
    udphdr* getUdpHeader() const { return reinterpret_cast<udphdr*>(getData()); }
    // Ports in host byte order.
    uint16_t getSrcPort() const;
    uint16_t getDstPort() const;

    size_t getHeaderLen() const override { return sizeof(udphdr); }

    // Only the eight header bytes need be present; the length field is not read.
    static bool isDataValid(const uint8_t* data, size_t dataLen) { return data != nullptr && dataLen >= sizeof(udphdr); }

private:
    friend class Packet;
    UdpLayer() : Layer(UDP) {}
};

}  // namespace pcpp
