// VyxRawRowCells's decoding of a row's packet: the cells that come from the frame's own headers.
// Kept apart from the rest of the row so that the packet library's layers stay in this file.
#include "vyxtable.h"

#include <cstdint>
#include <ctime>
#include <vector>

#include <EthLayer.h>
#include <IPv4Layer.h>
#include <IPv6Layer.h>
#include <Packet.h>
#include <RawPacket.h>
#include <TcpLayer.h>
#include <UdpLayer.h>
#include <VlanLayer.h>

#include "vyxcelltext.h"
#include "vyxrawrowtexts.h"

namespace {

uint16_t readBigEndian16(const uint8_t* bytes)
{
    // Network byte order, most significant byte first: bytes {0x08, 0x00} give 0x0800.
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

} // namespace

// Fills the packet cells from the Ethernet, first 802.1Q tag, IP and TCP/UDP headers.
void VyxRawRowCells::decodePacket(const std::vector<uint8_t>& packet)
{
    Texts& t = *texts;
    timespec zero{};
    // The zero timestamp is never read here; false leaves the bytes owned by packet, which must
    // outlive rawPacket and parsed.
    pcpp::RawPacket rawPacket(packet.data(), static_cast<int>(packet.size()), zero, false,
                              pcpp::LINKTYPE_ETHERNET);
    pcpp::Packet parsed(&rawPacket);

    pcpp::EthLayer* eth = parsed.getLayerOfType<pcpp::EthLayer>();
    if (eth == nullptr) {
        return;
    }
    // Ethernet header layout: destination MAC at offset 0, source MAC at 6, EtherType at 12.
    const uint8_t* ethHeader = eth->getData();
    formatMac(t.srcMac, ethHeader + 6);
    cells[kSrcMacColumn] = t.srcMac;
    formatMac(t.dstMac, ethHeader);
    cells[kDstMacColumn] = t.dstMac;
    // Read from the outer header, so a tagged frame shows the 802.1Q type here, not the type
    // carried inside the tag.
    const uint16_t ethType = readBigEndian16(ethHeader + 12);
    cells[kEthTypeColumn] = nameOrHex(netDb.getEthProtocolName(t.ethTypeName, ethType), t.ethTypeName, t.ethTypeHex,
                                      ethType);

    pcpp::Layer* next = eth->getNextLayer();
    if (next == nullptr) {
        return;
    }
    // Only one tag is stepped over: with a second tag, next is again a VlanLayer, which is neither
    // IPv4 nor IPv6, so the function returns after the VLAN cell.
    if (auto* vlan = dynamic_cast<pcpp::VlanLayer*>(next)) {
        formatUnsigned(t.vlan, vlan->getVlanID());
        cells[kVlanColumn] = t.vlan;
        next = vlan->getNextLayer();
        if (next == nullptr) {
            return;
        }
    }

    size_t srcLength = 0;
    size_t dstLength = 0;
    uint16_t protocol = 0;
    if (auto* ipv4 = dynamic_cast<pcpp::IPv4Layer*>(next)) {
        const uint8_t* header = ipv4->getData();
        // IPv4 keeps its source address at offset 12, destination at 16 and protocol at 9; IPv6
        // its source at 8, destination at 24 and next header at 6.
        srcLength = formatIPv4(t.srcIp, header + 12);
        dstLength = formatIPv4(t.dstIp, header + 16);
        protocol = header[9];
    } else if (auto* ipv6 = dynamic_cast<pcpp::IPv6Layer*>(next)) {
        const uint8_t* header = ipv6->getData();
        srcLength = formatIPv6(t.srcIp, header + 8);
        dstLength = formatIPv6(t.dstIp, header + 24);
        protocol = header[6];
    } else {
        return;
    }
    // one lookup serves the IP Proto cell and both service lookups
    std::string& protocolName = t.memo.protocolName;
    const bool named = netDb.getIpProtocolName(protocolName, protocol);
    cells[kIpProtocolColumn] = nameOrHex(named, protocolName, t.protocolHex, protocol);

    // -1 stands for no port and is what joinIpPort receives when no TCP or UDP layer follows the
    // IP header.
    int srcPort = -1;
    int dstPort = -1;
    pcpp::Layer* transport = next->getNextLayer();
    if (transport != nullptr &&
        (dynamic_cast<pcpp::TcpLayer*>(transport) != nullptr || dynamic_cast<pcpp::UdpLayer*>(transport) != nullptr)) {
        const uint8_t* header = transport->getData();
        // TCP and UDP both start with source port then destination port, two bytes each.
        srcPort = readBigEndian16(header);
        dstPort = readBigEndian16(header + 2);
    }
    // A failed lookup leaves protocolName as it was, so its text is passed on only when the lookup
    // found a name.
    const std::string* name = named ? &protocolName : nullptr;
    joinIpPort(t.memo.scratch, netDb, t.srcIp, srcLength, srcPort, name, t.memo.service);
    // Both joins build into the same scratch string, so the source text must be wrapped into
    // srcIpPort before the destination join overwrites scratch.
    wrapCell(t.srcIpPort, t.memo.scratch, kIpPortWidth);
    // The cell holds a pointer into t's string, so that string must stay unchanged while the cells
    // are used.
    cells[kSrcIpPortColumn] = t.srcIpPort.c_str();
    joinIpPort(t.memo.scratch, netDb, t.dstIp, dstLength, dstPort, name, t.memo.service);
    wrapCell(t.dstIpPort, t.memo.scratch, kIpPortWidth);
    cells[kDstIpPortColumn] = t.dstIpPort.c_str();
}
