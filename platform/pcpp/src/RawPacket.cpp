/*
 * Wraps one packet's raw bytes with their length, timestamp and link-layer type. A null buffer or
 * negative length gives length 0, and the destructor deletes the buffer only if told to.
 */
#include <RawPacket.h>

namespace pcpp {

RawPacket::RawPacket(const uint8_t* pRawData, int rawDataLen, timespec timestamp, bool deleteRawDataAtDestructor,
                     LinkLayerType layerType)
    : m_RawData(pRawData),
      m_RawDataLen(pRawData == nullptr || rawDataLen < 0 ? 0 : rawDataLen),
      m_TimeStamp(timestamp),
      m_DeleteRawDataAtDestructor(deleteRawDataAtDestructor),
      m_LinkLayerType(layerType)
{
}

RawPacket::~RawPacket()
{
    if (m_DeleteRawDataAtDestructor) {
        delete[] m_RawData;
    }
}

}  // namespace pcpp
