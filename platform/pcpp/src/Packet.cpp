/*
 * Parses a raw frame into a chain of layers held inside the Packet: Ethernet, any VLAN tags, IPv4
 * or IPv6, TCP or UDP, then a generic payload for what remains. Each stage checks its header
 * before append links the layer and records its protocol bit, and falls back to a payload layer
 * when the check fails. Frames of other link types become a single payload. Layers point into the
 * RawPacket's bytes.
 */
#include <Packet.h>

#include "ByteOrder.h"

#include <algorithm>

namespace pcpp {

namespace {

constexpr uint16_t kEtherTypeIPv4 = 0x0800;
constexpr uint16_t kEtherTypeIPv6 = 0x86DD;
constexpr uint16_t kEtherTypeVlan = 0x8100;
constexpr uint16_t kEtherTypeQinQ = 0x88A8;
constexpr uint8_t kIpProtoTcp = 6;
constexpr uint8_t kIpProtoUdp = 17;

bool isVlanType(uint16_t etherType)
{
    return etherType == kEtherTypeVlan || etherType == kEtherTypeQinQ;
}

// Tags that will parse as VLAN layers behind the Ethernet header.
size_t countVlanTags(const uint8_t* data, size_t len)
{
    size_t count = 0;
    size_t offset = sizeof(ether_header);
    uint16_t etherType = detail::readBe16(data + 12);
    // len - offset cannot underflow: the Ethernet check already ensured len of at least 14, and
    // offset grows only after four more bytes fit.
    while (isVlanType(etherType) && len - offset >= sizeof(vlan_header)) {
        etherType = detail::readBe16(data + offset + 2);
        offset += sizeof(vlan_header);
        ++count;
    }
    return count;
}

}  // namespace

Packet::Packet(RawPacket* rawPacket, bool freeRawPacket) : m_RawPacket(rawPacket), m_FreeRawPacket(freeRawPacket)
{
    parse();
}

Packet::~Packet()
{
    if (m_FreeRawPacket) {
        delete m_RawPacket;
    }
}

bool Packet::isPacketOfType(ProtocolType protocolType) const
{
    return (m_ProtocolTypes & protocolType) != 0;
}

// Links the layer after the current last one and ORs its protocol bit into the packet's set, so
// the order of calls becomes the chain order.
void Packet::append(Layer& layer, uint8_t* data, size_t dataLen)
{
    layer.m_Data = data;
    layer.m_DataLen = dataLen;
    layer.m_PrevLayer = m_LastLayer;
    layer.m_NextLayer = nullptr;
    if (m_LastLayer != nullptr) {
        m_LastLayer->m_NextLayer = &layer;
    } else {
        m_FirstLayer = &layer;
    }
    m_LastLayer = &layer;
    m_ProtocolTypes |= layer.getProtocol();
}

void Packet::appendPayload(uint8_t* data, size_t dataLen)
{
    // An empty remainder gets no payload layer, so the last layer may be a header with nothing
    // behind it.
    if (dataLen > 0) {
        append(m_Payload, data, dataLen);
    }
}

void Packet::parse()
{
    if (m_RawPacket == nullptr || m_RawPacket->getRawData() == nullptr || m_RawPacket->getRawDataLen() <= 0) {
        return;
    }
    // Layers expose mutable bytes as the library's interface does; this
    // subset never writes through them.
    uint8_t* data = const_cast<uint8_t*>(m_RawPacket->getRawData());
    const size_t len = static_cast<size_t>(m_RawPacket->getRawDataLen());

    if (m_RawPacket->getLinkLayerType() != LINKTYPE_ETHERNET || !EthLayer::isDataValid(data, len)) {
        appendPayload(data, len);
        return;
    }
    append(m_Eth, data, len);

    const size_t tags = countVlanTags(data, len);
    // Tags beyond the two inline slots get one array sized from the earlier count: five tags
    // allocate three.
    if (tags > kInlineVlanTags) {
        m_MoreVlans.reset(new VlanLayer[tags - kInlineVlanTags]);
    }
    size_t offset = sizeof(ether_header);
    uint16_t etherType = m_Eth.getEtherType();
    for (size_t i = 0; i < tags; ++i) {
        VlanLayer& vlan = i < kInlineVlanTags ? m_Vlans[i] : m_MoreVlans[i - kInlineVlanTags];
        append(vlan, data + offset, len - offset);
        etherType = vlan.getEtherType();
        offset += sizeof(vlan_header);
    }
    parseIp(etherType, data + offset, len - offset);
}

void Packet::parseIp(uint16_t etherType, uint8_t* data, size_t dataLen)
{
    if (etherType == kEtherTypeIPv4 && IPv4Layer::isDataValid(data, dataLen)) {
        const size_t headerLen = static_cast<size_t>(data[0] & 0x0f) * 4;
        const size_t totalLen = detail::readBe16(data + 2);
        size_t layerLen = dataLen;
        // Bytes past the total length (Ethernet padding) belong to no layer.
        if (totalLen != 0 && totalLen < dataLen) {
            layerLen = std::min(std::max(totalLen, headerLen), dataLen);
        }
        append(m_IPv4, data, layerLen);
        const size_t ipHeaderLen = m_IPv4.getHeaderLen();
        // Fragments carry no parseable transport header, so all that follows the IPv4 header
        // becomes payload.
        if (m_IPv4.isFragment()) {
            appendPayload(data + ipHeaderLen, layerLen - ipHeaderLen);
            return;
        }
        parseTransport(data[9], data + ipHeaderLen, layerLen - ipHeaderLen);
        return;
    }
    if (etherType == kEtherTypeIPv6 && IPv6Layer::isDataValid(data, dataLen)) {
        // The extension chain is read over the whole frame before the payload
        // length cuts the layer, as PcapPlusPlus does.
        append(m_IPv6, data, dataLen);
        m_IPv6.parseExtensions();
        const size_t ipHeaderLen = m_IPv6.getHeaderLen();
        const size_t fullLen = ipHeaderLen + detail::readBe16(data + 4);
        // The layer is only shortened, never lengthened: when the header runs past the frame,
        // fullLen exceeds dataLen and the layer keeps every byte.
        if (fullLen < dataLen) {
            m_IPv6.m_DataLen = fullLen;
        }
        const size_t layerLen = m_IPv6.getDataLen();
        // No bytes remain past the header, or the header runs past them, so no upper layer is
        // added.
        if (layerLen <= ipHeaderLen) {
            return;
        }
        // Only a fragment header that ends the chain makes the rest payload; one earlier in the
        // chain still lets the last next-header choose the transport.
        if (m_IPv6.m_LastIsFragment) {
            appendPayload(data + ipHeaderLen, layerLen - ipHeaderLen);
            return;
        }
        parseTransport(m_IPv6.getLastNextHeader(), data + ipHeaderLen, layerLen - ipHeaderLen);
        return;
    }
    appendPayload(data, dataLen);
}

void Packet::parseTransport(uint8_t protocol, uint8_t* data, size_t dataLen)
{
    if (dataLen == 0) {
        return;
    }
    Layer* layer = nullptr;
    if (protocol == kIpProtoTcp && TcpLayer::isDataValid(data, dataLen)) {
        layer = &m_Tcp;
    } else if (protocol == kIpProtoUdp && UdpLayer::isDataValid(data, dataLen)) {
        layer = &m_Udp;
    }
    if (layer == nullptr) {
        appendPayload(data, dataLen);
        return;
    }
    append(*layer, data, dataLen);
    const size_t headerLen = layer->getHeaderLen();
    // headerLen never exceeds dataLen here: the UDP check requires eight bytes and the TCP check
    // requires its full data offset.
    appendPayload(data + headerLen, dataLen - headerLen);
}

}  // namespace pcpp
