#pragma once

#include <Layer.h>

namespace pcpp {

#pragma pack(push, 1)
struct tcphdr {
    // multi-byte fields in network byte order
    uint16_t portSrc;
    uint16_t portDst;
    uint32_t sequenceNumber;
    uint32_t ackNumber;
    // data offset in 32-bit words in the high four bits
    uint8_t dataOffsetAndReserved;
    uint8_t flags;
    uint16_t windowSize;
    uint16_t headerChecksum;
    uint16_t urgentPointer;
};
#pragma pack(pop)

class TcpLayer : public Layer {
public:
    tcphdr* getTcpHeader() const { return reinterpret_cast<tcphdr*>(getData()); }
    // Ports in host byte order.
    uint16_t getSrcPort() const;
    uint16_t getDstPort() const;

    // Data offset x 4.
    size_t getHeaderLen() const override;

    // At least 20 bytes, data offset at least 5 and data offset x 4 bytes present.
    static bool isDataValid(const uint8_t* data, size_t dataLen);

private:
    friend class Packet;
    TcpLayer() : Layer(TCP) {}
};

}  // namespace pcpp
