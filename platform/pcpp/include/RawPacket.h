#pragma once

#include <cstdint>
#include <time.h>

namespace pcpp {

// Link-layer types as pcap numbers them; only Ethernet frames are parsed
// further than an opaque payload.
enum LinkLayerType {
    LINKTYPE_NULL = 0,
    LINKTYPE_ETHERNET = 1,
    LINKTYPE_RAW = 101,
    LINKTYPE_LINUX_SLL = 113,
};

// The bytes of one captured frame.
class RawPacket {
public:
    RawPacket() = default;
    // Refers to pRawData, which must outlive the object unless
    // deleteRawDataAtDestructor is set: then it is released with delete[].
    // A negative length or a null pointer gives an empty packet.
    RawPacket(const uint8_t* pRawData, int rawDataLen, timespec timestamp, bool deleteRawDataAtDestructor,
              LinkLayerType layerType = LINKTYPE_ETHERNET);
    ~RawPacket();

    RawPacket(const RawPacket&) = delete;
    RawPacket& operator=(const RawPacket&) = delete;

    const uint8_t* getRawData() const { return m_RawData; }
    int getRawDataLen() const { return m_RawDataLen; }
    timespec getPacketTimeStamp() const { return m_TimeStamp; }
    LinkLayerType getLinkLayerType() const { return m_LinkLayerType; }
    bool isPacketSet() const { return m_RawData != nullptr; }

private:
    const uint8_t* m_RawData = nullptr;
    int m_RawDataLen = 0;
    timespec m_TimeStamp = {0, 0};
    bool m_DeleteRawDataAtDestructor = false;
    LinkLayerType m_LinkLayerType = LINKTYPE_ETHERNET;
};

}  // namespace pcpp
