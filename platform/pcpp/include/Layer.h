#pragma once

#include <ProtocolType.h>

#include <cstddef>
#include <cstdint>

namespace pcpp {

class Packet;

// One protocol header of a packet and everything behind it, viewed in place in
// the packet's bytes (nothing is copied). Layers belong to their Packet.
class Layer {
public:
    virtual ~Layer() = default;

    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    Layer* getNextLayer() const { return m_NextLayer; }
    Layer* getPrevLayer() const { return m_PrevLayer; }
    ProtocolType getProtocol() const { return m_Protocol; }
    bool isMember(ProtocolType protocolTypes) const { return (m_Protocol & protocolTypes) != 0; }

    // The layer's bytes: its header and all that follows it in the layer.
    uint8_t* getData() const { return m_Data; }
    size_t getDataLen() const { return m_DataLen; }

    // The header alone. An IPv6 header whose extension length bytes point past
    // the frame's end is longer than the layer.
    virtual size_t getHeaderLen() const = 0;

    // What follows the header inside the layer: empty, at the layer's end,
    // when the header is as long as the layer or longer.
    uint8_t* getLayerPayload() const { return m_Data + payloadOffset(); }
    size_t getLayerPayloadSize() const { return m_DataLen - payloadOffset(); }

protected:
    explicit Layer(ProtocolType protocol) : m_Protocol(protocol) {}

private:
    friend class Packet;

    size_t payloadOffset() const
    {
        const size_t headerLen = getHeaderLen();
        return headerLen < m_DataLen ? headerLen : m_DataLen;
    }

    uint8_t* m_Data = nullptr;
    size_t m_DataLen = 0;
    Layer* m_NextLayer = nullptr;
    Layer* m_PrevLayer = nullptr;
    ProtocolType m_Protocol;
};

}  // namespace pcpp
