#pragma once

#include <EthLayer.h>
#include <IPv4Layer.h>
#include <IPv6Layer.h>
#include <Layer.h>
#include <PayloadLayer.h>
#include <RawPacket.h>
#include <TcpLayer.h>
#include <UdpLayer.h>
#include <VlanLayer.h>

#include <cstddef>
#include <memory>

namespace pcpp {

// A RawPacket parsed into its layers, in place over the raw bytes. The layers
// live inside the Packet (a frame with many VLAN tags takes one allocation
// for the extra tags), so they are valid as long as the Packet and its
// RawPacket are.
class Packet {
public:
    // Parses every layer. With freeRawPacket the RawPacket is deleted with the
    // Packet. A null rawPacket gives a packet without layers.
    explicit Packet(RawPacket* rawPacket, bool freeRawPacket = false);
    ~Packet();

    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    RawPacket* getRawPacket() const { return m_RawPacket; }
    Layer* getFirstLayer() const { return m_FirstLayer; }
    Layer* getLastLayer() const { return m_LastLayer; }

    // The first (or, reversed, the last) layer of type TLayer, or null.
    template <class TLayer>
    TLayer* getLayerOfType(bool reverseOrder = false) const
    {
        if (!reverseOrder) {
            return findFrom<TLayer>(m_FirstLayer);
        }
        for (Layer* layer = m_LastLayer; layer != nullptr; layer = layer->getPrevLayer()) {
            if (auto* found = dynamic_cast<TLayer*>(layer)) {
                return found;
            }
        }
        return nullptr;
    }

    // The first layer of type TLayer after startLayer, or null.
    template <class TLayer>
    TLayer* getNextLayerOfType(Layer* startLayer) const
    {
        return startLayer == nullptr ? nullptr : findFrom<TLayer>(startLayer->getNextLayer());
    }

    bool isPacketOfType(ProtocolType protocolType) const;

private:
    static constexpr size_t kInlineVlanTags = 2;

    template <class TLayer>
    static TLayer* findFrom(Layer* from)
    {
        for (Layer* layer = from; layer != nullptr; layer = layer->getNextLayer()) {
            if (auto* found = dynamic_cast<TLayer*>(layer)) {
                return found;
            }
        }
        return nullptr;
    }

    void parse();
    void append(Layer& layer, uint8_t* data, size_t dataLen);
    void appendPayload(uint8_t* data, size_t dataLen);
    void parseIp(uint16_t etherType, uint8_t* data, size_t dataLen);
    void parseTransport(uint8_t protocol, uint8_t* data, size_t dataLen);

    RawPacket* m_RawPacket;
    bool m_FreeRawPacket;
    Layer* m_FirstLayer = nullptr;
    Layer* m_LastLayer = nullptr;
    ProtocolType m_ProtocolTypes = UnknownProtocol;

    EthLayer m_Eth;
    VlanLayer m_Vlans[kInlineVlanTags];
    std::unique_ptr<VlanLayer[]> m_MoreVlans;
    IPv4Layer m_IPv4;
    IPv6Layer m_IPv6;
    TcpLayer m_Tcp;
    UdpLayer m_Udp;
    PayloadLayer m_Payload;
};

}  // namespace pcpp
