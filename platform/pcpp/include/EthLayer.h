#pragma once

#include <Layer.h>
#include <MacAddress.h>

namespace pcpp {

#pragma pack(push, 1)
struct ether_header {
    uint8_t dstMac[6];
    uint8_t srcMac[6];
    // network byte order
    uint16_t etherType;
};
#pragma pack(pop)

// Ethernet II: destination and source MAC, EtherType (at least 0x0600).
class EthLayer : public Layer {
public:
    ether_header* getEthHeader() const { return reinterpret_cast<ether_header*>(getData()); }
    MacAddress getSourceMac() const { return MacAddress(getData() + 6); }
    MacAddress getDestMac() const { return MacAddress(getData()); }
    // In host byte order.
    uint16_t getEtherType() const;

    size_t getHeaderLen() const override { return sizeof(ether_header); }

    // At least a full header with an EtherType rather than an 802.3 length.
    static bool isDataValid(const uint8_t* data, size_t dataLen);

private:
    friend class Packet;
    EthLayer() : Layer(Ethernet) {}
};

}  // namespace pcpp
