/*
 * Implements the header accessors and validity checks of the Ethernet, VLAN, IPv4, IPv6, TCP and
 * UDP layers, reading fields at fixed offsets with big-endian reads. Packet runs each isDataValid
 * before handing a layer its bytes, so the accessors read header bytes already checked to be
 * present. IPv6's parseExtensions must run after the layer has its bytes; it fills the cached
 * header length, extension count and next-header that the IPv6 accessors return.
 */
#include <EthLayer.h>
#include <IPv4Layer.h>
#include <IPv6Layer.h>
#include <TcpLayer.h>
#include <UdpLayer.h>
#include <VlanLayer.h>

#include "ByteOrder.h"

#include <algorithm>

namespace pcpp {

namespace {

// EtherType values below this are 802.3 length fields, so such frames fail the Ethernet check.
constexpr uint16_t kMinEtherType = 0x0600;
constexpr size_t kIPv4MinHeader = 20;
constexpr size_t kIPv6FixedHeader = 40;
constexpr size_t kTcpMinHeader = 20;

// IPv6 next-header numbers of the extension headers that parseExtensions walks past.
constexpr uint8_t kHopByHop = 0;
constexpr uint8_t kRouting = 43;
constexpr uint8_t kFragment = 44;
constexpr uint8_t kAuthentication = 51;
constexpr uint8_t kDestinationOptions = 60;

}  // namespace

uint16_t EthLayer::getEtherType() const
{
    return detail::readBe16(getData() + 12);
}

bool EthLayer::isDataValid(const uint8_t* data, size_t dataLen)
{
    return data != nullptr && dataLen >= sizeof(ether_header) && detail::readBe16(data + 12) >= kMinEtherType;
}

uint16_t VlanLayer::getVlanID() const
{
    return detail::readBe16(getData()) & 0x0fff;
}

uint8_t VlanLayer::getPriority() const
{
    return static_cast<uint8_t>(getData()[0] >> 5);
}

uint8_t VlanLayer::getCFI() const
{
    return static_cast<uint8_t>((getData()[0] >> 4) & 0x01);
}

uint16_t VlanLayer::getEtherType() const
{
    return detail::readBe16(getData() + 2);
}

bool IPv4Layer::isFragment() const
{
    // more-fragments flag (0x2000) or a fragment offset (low 13 bits)
    return (detail::readBe16(getData() + 6) & 0x3fff) != 0;
}

size_t IPv4Layer::getHeaderLen() const
{
    // Clamped to the layer's length: IHL 15 gives 60, but a 40-byte layer reports 40.
    return std::min<size_t>(static_cast<size_t>(getData()[0] & 0x0f) * 4, getDataLen());
}

bool IPv4Layer::isDataValid(const uint8_t* data, size_t dataLen)
{
    return data != nullptr && dataLen >= kIPv4MinHeader && (data[0] >> 4) == 4 && (data[0] & 0x0f) >= 5;
}

bool IPv6Layer::isDataValid(const uint8_t* data, size_t dataLen)
{
    return data != nullptr && dataLen >= kIPv6FixedHeader && (data[0] >> 4) == 6;
}

void IPv6Layer::parseExtensions()
{
    const uint8_t* data = getData();
    const size_t len = getDataLen();
    size_t offset = kIPv6FixedHeader;
    uint8_t next = data[6];
    m_ExtensionCount = 0;
    m_HasFragment = false;
    m_LastIsFragment = false;
    // offset may pass len: the last header read need not fit in the frame.
    while (offset + 2 <= len) {
        size_t extLen = 0;
        // PcapPlusPlus reads a fragment header's reserved second byte as a length too.
        if (next == kHopByHop || next == kRouting || next == kFragment || next == kDestinationOptions) {
            // Eight-byte units beyond the first eight: length byte 0 gives 8, length byte 2 gives
            // 24.
            extLen = 8 * (static_cast<size_t>(data[offset + 1]) + 1);
        } else if (next == kAuthentication) {
            // Authentication counts four-byte units minus two: length byte 4 gives 24.
            extLen = 4 * (static_cast<size_t>(data[offset + 1]) + 2);
        } else {
            // Any other value, such as TCP or UDP, ends the chain and becomes the last
            // next-header.
            break;
        }
        m_LastIsFragment = next == kFragment;
        m_HasFragment = m_HasFragment || m_LastIsFragment;
        next = data[offset];
        offset += extLen;
        ++m_ExtensionCount;
    }
    m_HeaderLen = offset;
    m_LastNextHeader = next;
}

uint16_t TcpLayer::getSrcPort() const
{
    return detail::readBe16(getData());
}

uint16_t TcpLayer::getDstPort() const
{
    return detail::readBe16(getData() + 2);
}

size_t TcpLayer::getHeaderLen() const
{
    // isDataValid has already required the full data offset to be present, so for a parsed TCP
    // layer the clamp never shortens the header.
    return std::min<size_t>(static_cast<size_t>(getData()[12] >> 4) * 4, getDataLen());
}

bool TcpLayer::isDataValid(const uint8_t* data, size_t dataLen)
{
    if (data == nullptr || dataLen < kTcpMinHeader) {
        return false;
    }
    const size_t headerLen = static_cast<size_t>(data[12] >> 4) * 4;
    return headerLen >= kTcpMinHeader && dataLen >= headerLen;
}

uint16_t UdpLayer::getSrcPort() const
{
    return detail::readBe16(getData());
}

uint16_t UdpLayer::getDstPort() const
{
    return detail::readBe16(getData() + 2);
}

}  // namespace pcpp
