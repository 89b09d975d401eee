/*
 * Builds the text cells of table rows for raw, aggregated and L1 drop events. A raw event's packet
 * bytes are decoded with PcapPlusPlus into MAC, VLAN, EtherType, IP-and-port and protocol cells.
 * Names come from NetDBIf and InterfaceNameCacheIf, with hex or "N/A" when there is none. Reason
 * and address texts are wrapped by wrapText at fixed widths. Each row function returns its cells
 * in column order, with the caller's index first.
 */
#include "cell_reference.h"

#include <cstdio>
#include <cstring>

#include <EthLayer.h>
#include <IPv4Layer.h>
#include <IPv6Layer.h>
#include <IpAddress.h>
#include <MacAddress.h>
#include <Packet.h>
#include <RawPacket.h>
#include <TcpLayer.h>
#include <UdpLayer.h>
#include <VlanLayer.h>

namespace vyx {
namespace reference {

namespace {

const char* const kNotAvailable = "N/A";
const char* const kCellDelimiters = "[]: ";
const size_t kReasonWidth = 46;
const size_t kIpPortWidth = 21;

bool isSingleSpace(const std::string& token)
{
    // The '\0' test is needed because strchr also matches the string's terminator.
    return token.size() == 1 && std::strchr(" \t\n\v\f\r", token[0]) != nullptr && token[0] != '\0';
}

// Lower-case hex with a 0x prefix, e.g. 2048 gives "0x800".
std::string toHex(unsigned value)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%x", value);
    return buf;
}

uint16_t readBigEndian16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Keeps the low 32 bits and prints them as signed: 0xFFFFFFFF gives "-1", and 2^32 + 5 gives "5".
std::string counter32(uint64_t value)
{
    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

// Every cell starts as "N/A", so any field that decodePacket does not reach stays "N/A".
struct RawCells {
    std::string timestamp = kNotAvailable;
    std::string ingressPort = kNotAvailable;
    std::string egressPort = kNotAvailable;
    std::string srcMac = kNotAvailable;
    std::string dstMac = kNotAvailable;
    std::string vlan = kNotAvailable;
    std::string ethType = kNotAvailable;
    std::string srcIpPort = kNotAvailable;
    std::string dstIpPort = kNotAvailable;
    std::string ipProtocol = kNotAvailable;
};

// Fills the cells layer by layer and returns at the first layer it cannot read, leaving the
// remaining cells as they were.
void decodePacket(const std::vector<uint8_t>& packet, NetDBIf& netDb, RawCells& cells)
{
    timespec zero{};
    // The final false means rawPacket does not own or free the bytes, so packet must outlive both
    // rawPacket and parsed.
    pcpp::RawPacket rawPacket(packet.data(), static_cast<int>(packet.size()), zero, false,
                              pcpp::LINKTYPE_ETHERNET);
    pcpp::Packet parsed(&rawPacket);

    pcpp::EthLayer* eth = parsed.getLayerOfType<pcpp::EthLayer>();
    if (eth == nullptr) {
        return;
    }
    // The MACs and the EtherType are read straight from the Ethernet header: destination at byte
    // 0, source at 6, type at 12. With a VLAN tag, that is the outer type.
    const uint8_t* ethHeader = eth->getData();
    cells.srcMac = pcpp::MacAddress(ethHeader + 6).toString();
    cells.dstMac = pcpp::MacAddress(ethHeader).toString();
    cells.ethType = formatEthType(netDb, readBigEndian16(ethHeader + 12));

    pcpp::Layer* next = eth->getNextLayer();
    if (next == nullptr) {
        return;
    }
    // Only one VLAN tag is read; the layer after it must be IPv4 or IPv6, or the IP cells stay
    // "N/A".
    if (auto* vlan = dynamic_cast<pcpp::VlanLayer*>(next)) {
        cells.vlan = std::to_string(vlan->getVlanID());
        next = vlan->getNextLayer();
        if (next == nullptr) {
            return;
        }
    }

    std::string srcIp;
    std::string dstIp;
    uint16_t protocol = 0;
    // Fixed header offsets: IPv4 addresses at 12 and 16 with the protocol at 9; IPv6 addresses at
    // 8 and 24 with the next header at 6.
    if (auto* ipv4 = dynamic_cast<pcpp::IPv4Layer*>(next)) {
        const uint8_t* header = ipv4->getData();
        srcIp = pcpp::IPv4Address(header + 12).toString();
        dstIp = pcpp::IPv4Address(header + 16).toString();
        protocol = header[9];
    } else if (auto* ipv6 = dynamic_cast<pcpp::IPv6Layer*>(next)) {
        const uint8_t* header = ipv6->getData();
        srcIp = pcpp::IPv6Address(header + 8).toString();
        dstIp = pcpp::IPv6Address(header + 24).toString();
        protocol = header[6];
    } else {
        return;
    }
    cells.ipProtocol = formatIpProtocol(netDb, protocol);

    // -1 marks "no port", so for anything other than TCP or UDP, formatIpPort prints the bare
    // address.
    int srcPort = -1;
    int dstPort = -1;
    pcpp::Layer* transport = next->getNextLayer();
    if (transport != nullptr &&
        (dynamic_cast<pcpp::TcpLayer*>(transport) != nullptr || dynamic_cast<pcpp::UdpLayer*>(transport) != nullptr)) {
        const uint8_t* header = transport->getData();
        srcPort = readBigEndian16(header);
        dstPort = readBigEndian16(header + 2);
    }
    cells.srcIpPort = formatIpPort(netDb, srcIp, srcPort, protocol);
    cells.dstIpPort = formatIpPort(netDb, dstIp, dstPort, protocol);
}

} // namespace

std::string formatEthType(NetDBIf& netDb, uint16_t ethType)
{
    std::string name;
    if (netDb.getEthProtocolName(name, ethType)) {
        return name;
    }
    return toHex(ethType);
}

std::string formatIpProtocol(NetDBIf& netDb, uint16_t ipProtocol)
{
    std::string name;
    if (netDb.getIpProtocolName(name, ipProtocol)) {
        return name;
    }
    return toHex(ipProtocol);
}

// Splits text into runs of non-delimiters and single delimiter characters, then writes them back,
// starting a new line once a line has reached width. A line can run past width by its last token,
// since the check happens before a token is written.
std::string wrapText(const std::string& text, const std::string& delimiters, size_t width)
{
    std::vector<std::string> tokens;
    size_t pos = 0;
    for (;;) {
        const size_t next = text.find_first_of(delimiters, pos);
        if (next == std::string::npos) {
            tokens.push_back(text.substr(pos));
            break;
        }
        if (next > pos) {
            tokens.push_back(text.substr(pos, next - pos));
        }
        // Each delimiter is its own token, so spaces can be dropped at line starts, and the text
        // may break at '[', ']' or ':'.
        tokens.push_back(text.substr(next, 1));
        pos = next + 1;
    }

    std::string result;
    size_t running = 0;
    auto write = [&](const std::string& token) {
        result += token;
        const size_t lineFeed = token.find('\n');
        if (lineFeed == std::string::npos) {
            running += token.size();
        } else {
            // A token that contains a line feed resets the count to its length from that line feed
            // on.
            running = token.size() - lineFeed;
        }
    };
    // Skipping drops whitespace tokens after a break or at the very start. Worked example, width
    // 5, "ab cd ef": "ab", " " and "cd" bring the count to 5. The next " " triggers "\n" and is
    // skipped, then "ef" starts the new line, giving "ab cd\nef".
    bool skipping = false;
    for (const std::string& token : tokens) {
        if (!skipping) {
            if (running >= width) {
                result += '\n';
                skipping = true;
            } else if (running == 0) {
                skipping = true;
            } else {
                write(token);
                continue;
            }
        }
        if (isSingleSpace(token)) {
            continue;
        }
        skipping = false;
        running = 0;
        write(token);
    }
    return result;
}

// A missing or "N/A" description gives "N/A" even if an action is set. Otherwise the action
// follows after " - " and the result is wrapped at 46 columns.
std::string formatDropReason(const char* description, const char* recommendedAction)
{
    if (description == nullptr || std::strcmp(description, kNotAvailable) == 0) {
        return kNotAvailable;
    }
    std::string text(description);
    if (recommendedAction != nullptr && std::strcmp(recommendedAction, kNotAvailable) != 0) {
        text += " - ";
        text += recommendedAction;
    }
    return wrapText(text, kCellDelimiters, kReasonWidth);
}

// With port -1, only the address is wrapped. Otherwise an address containing ':' is bracketed, as
// IPv6 needs, and ":port" follows. " (service)" is added only when NetDBIf resolves both the
// protocol name and the service for that port. The result is wrapped at 21 columns.
std::string formatIpPort(NetDBIf& netDb, const std::string& address, int port, uint16_t ipProtocol)
{
    std::string text;
    if (port == -1) {
        text = address;
    } else {
        if (address.find(':') != std::string::npos) {
            text = "[" + address + "]";
        } else {
            text = address;
        }
        text += ':';
        text += std::to_string(port);
        std::string protocolName;
        std::string service;
        if (netDb.getIpProtocolName(protocolName, ipProtocol) &&
            netDb.getServiceName(service, static_cast<uint16_t>(port), protocolName)) {
            text += " (";
            text += service;
            text += ')';
        }
    }
    return wrapText(text, kCellDelimiters, kIpPortWidth);
}

// UTC time as "yy/mm/dd HH:MM:SS" plus milliseconds truncated from tv_nsec, e.g. 123456789 ns
// gives ".123". Returns an empty string if gmtime_r fails.
std::string formatTimestamp(const timespec& timestamp)
{
    struct tm broken {};
    time_t seconds = timestamp.tv_sec;
    if (gmtime_r(&seconds, &broken) == nullptr) {
        return std::string();
    }
    char buf[30];
    size_t length = std::strftime(buf, sizeof(buf), "%y/%m/%d %T", &broken);
    char millis[32];
    std::snprintf(millis, sizeof(millis), ".%03ld", static_cast<long>(timestamp.tv_nsec / 1000000));
    return std::string(buf, length) + millis;
}

// Collects the text inside each non-empty "KEY[...]" and after each "ACTION[COUNTER: ", and joins
// the items with line feeds. For example, "KEY[a] KEY[b] ACTION[COUNTER: 5]" gives "a\nb\n5".
// Empty or "N/A" input gives "N/A", and input with no match gives an empty string.
std::string extractAclRule(const std::string& rule)
{
    if (rule.empty() || rule == kNotAvailable) {
        return kNotAvailable;
    }
    const std::string keyOpen = "KEY[";
    const std::string counterOpen = "ACTION[COUNTER: ";
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos < rule.size()) {
        if (rule.compare(pos, keyOpen.size(), keyOpen) == 0) {
            const size_t start = pos + keyOpen.size();
            const size_t close = rule.find(']', start);
            if (close != std::string::npos && close > start) {
                items.push_back(rule.substr(start, close - start));
                pos = close + 1;
                continue;
            }
        } else if (rule.compare(pos, counterOpen.size(), counterOpen) == 0) {
            const size_t start = pos + counterOpen.size();
            const size_t close = rule.find(']', start);
            // A counter without a closing ']' runs to the end of the rule.
            const size_t end = close == std::string::npos ? rule.size() : close;
            if (end > start) {
                items.push_back(rule.substr(start, end - start));
                pos = end;
                continue;
            }
        }
        ++pos;
    }
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : "\n") + items[i];
    }
    return text;
}

std::vector<std::string> rawRowCells(NetDBIf& netDb, InterfaceNameCacheIf& ifNames, const VyxRawEvent& event,
                                     int index)
{
    // Fourteen cells: index, time, ingress, egress, VLAN, source MAC, destination MAC, EtherType,
    // source and destination IP:port, protocol, group, severity and reason.
    RawCells cells;
    cells.timestamp = formatTimestamp(event.timestamp);
    cells.ingressPort = ifNames.tryGetIfName(static_cast<int>(event.ingressPort));
    const std::string dropGroup = dropGroupToString(event.dropGroup);
    const std::string severity = severityToString(event.reason.severity);
    const std::string dropReason = formatDropReason(event.reason.description, event.reason.recommendedAction);
    // Only BUFFER drops fill the egress port; all other groups keep "N/A".
    if (event.dropGroup == VYX_DROP_REASON_GROUP_BUFFER_E) {
        cells.egressPort = ifNames.tryGetIfName(static_cast<int>(event.egressPort));
    }
    // 14 bytes is the Ethernet header length; anything shorter is not decoded and leaves the
    // packet cells as "N/A".
    if (event.packet.size() >= 14) {
        decodePacket(event.packet, netDb, cells);
    }
    return {std::to_string(index), cells.timestamp, cells.ingressPort, cells.egressPort, cells.vlan,
            cells.srcMac,          cells.dstMac,    cells.ethType,     cells.srcIpPort,  cells.dstIpPort,
            cells.ipProtocol,      dropGroup,       severity,          dropReason};
}

std::vector<std::string> aggRowCells(NetDBIf& netDb, InterfaceNameCacheIf& ifNames,
                                     const VyxAggregatedEvent& event, int index)
{
    const std::string na = kNotAvailable;
    std::string srcIpPort = na;
    std::string dstIpPort = na;
    std::string ipProtocol = na;
    // With noIpInfo set, all three IP cells stay "N/A". A null address leaves only its own cell as
    // "N/A", and a VLAN of 0 is shown as "N/A".
    if (!event.noIpInfo) {
        ipProtocol = formatIpProtocol(netDb, event.ipProto);
        if (event.srcIp != nullptr) {
            srcIpPort = formatIpPort(netDb, event.srcIp, static_cast<int>(event.srcPort), event.ipProto);
        }
        if (event.dstIp != nullptr) {
            dstIpPort = formatIpPort(netDb, event.dstIp, static_cast<int>(event.dstPort), event.ipProto);
        }
    }
    return {std::to_string(index),
            ifNames.tryGetIfName(static_cast<int>(event.port)),
            event.vlan != 0 ? std::to_string(event.vlan) : na,
            pcpp::MacAddress(event.smac).toString(),
            pcpp::MacAddress(event.dmac).toString(),
            formatEthType(netDb, event.ethType),
            srcIpPort,
            dstIpPort,
            ipProtocol,
            std::to_string(event.count),
            severityToString(event.reason.severity),
            formatDropReason(event.reason.description, event.reason.recommendedAction)};
}

// Seven cells. downReason is passed as the description, so an "N/A" down reason gives "N/A"
// whatever downDescription holds; the three counters go through counter32.
std::vector<std::string> l1RowCells(InterfaceNameCacheIf& ifNames, const VyxAggregatedEvent& event, int index)
{
    return {std::to_string(index),
            ifNames.tryGetIfName(static_cast<int>(event.port)),
            event.portUp ? "Up" : "Down",
            formatDropReason(event.downReason.c_str(), event.downDescription.c_str()),
            counter32(event.stateChangeCount),
            counter32(event.symbolErrorCount),
            counter32(event.fcsErrorCount)};
}

} // namespace reference
} // namespace vyx
