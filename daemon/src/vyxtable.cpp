#include "vyxtable.h"

#include <sys/mman.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>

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

namespace {

const char* const kNotAvailable = "N/A";
const char* const kCellDelimiters = "[]: ";
const size_t kReasonWidth = 46;
const size_t kIpPortWidth = 21;

// A cell that cannot be stored must not be skipped: the rest of its row would move one column
// to the left, and the table would be shown cut as if it were whole.
void writeCell(fort::char_table& table, const std::string& text)
{
    if (!table.write(text)) {
        throw std::bad_alloc();
    }
}

void endRow(fort::char_table& table)
{
    table << fort::endr;
}

// Creating the table itself is the member initialiser's job (it throws std::bad_alloc).
void buildFrame(fort::char_table& table, std::initializer_list<const char*> titles)
{
    table.set_border_style(FT_SIMPLE_STYLE);
    table.set_cell_text_align(fort::text_align::left);
    table.set_cell_left_padding(0);
    table.set_cell_right_padding(1);
    table << fort::header;
    for (const char* title : titles) {
        table.write(title);
    }
    table << fort::endr << fort::separator;
}

// Advice for the whole pages inside [begin, begin + length); a refusal changes nothing.
void adviseInside(const char* begin, size_t length, size_t unit, int advice)
{
    const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + unit - 1) & ~(unit - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(begin) + length) & ~(unit - 1);
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, advice);
    }
}

// Advice that an older C library's headers lack is skipped; the text is then only reserved.
#ifdef MADV_HUGEPAGE
const int kAdviseHugePage = MADV_HUGEPAGE;
#else
const int kAdviseHugePage = -1;
#endif
#ifdef MADV_POPULATE_WRITE
const int kAdvisePopulateWrite = MADV_POPULATE_WRITE;
#else
const int kAdvisePopulateWrite = -1;
#endif

// Large texts go into memory advised for huge pages and faulted in with one call: faulting in
// tens of megabytes 4 KiB at a time costs more than the copy itself.
void reserveForText(std::string& out, size_t total)
{
    const size_t before = out.size();
    out.reserve(total);
    const size_t length = total - before;
    const size_t hugePage = size_t{2} << 20;
    if (kAdviseHugePage >= 0 && length >= 2 * hugePage) {
        adviseInside(&out[0] + before, length, hugePage, kAdviseHugePage);
    }
    if (kAdvisePopulateWrite >= 0 && length >= (size_t{256} << 10)) {
        // kernels before 5.14 refuse it; the pages are then faulted in as written
        adviseInside(&out[0] + before, length, 4096, kAdvisePopulateWrite);
    }
}

// The text is copied once, straight from the table's own rendering into out.
bool appendRendered(const fort::char_table& table, std::string& out)
{
    const char* text = nullptr;
    try {
        text = table.c_str();
    } catch (const std::exception&) {
        // reported below like a missing text
    }
    if (text == nullptr) {
        syslog(LOG_WARNING, "to_string threw an exception");
        return false;
    }
    const size_t length = std::strlen(text);
    reserveForText(out, out.size() + length);
    out.append(text, length);
    return true;
}

std::string renderTable(const fort::char_table& table)
{
    std::string text;
    try {
        appendRendered(table, text);
    } catch (const std::exception&) {
        syslog(LOG_WARNING, "to_string threw an exception");
        return std::string();
    }
    return text;
}

bool isSingleSpace(const char* token, size_t length)
{
    return length == 1 && std::strchr(" \t\n\v\f\r", token[0]) != nullptr && token[0] != '\0';
}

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
    std::string text(buf, length);
    text += millis;
    return text;
}

// Low 32 bits read as signed: a counter difference that wrapped below zero shows negative.
std::string formatCounter32(uint64_t value)
{
    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

struct VyxRawTableEntry {
    int index = 0;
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
    std::string dropGroup = kNotAvailable;
    std::string severity = kNotAvailable;
    std::string dropReason = kNotAvailable;
};

struct VyxAggTableEntry {
    int index = 0;
    std::string ingressPort = kNotAvailable;
    std::string vlan = kNotAvailable;
    std::string srcMac = kNotAvailable;
    std::string dstMac = kNotAvailable;
    std::string ethType = kNotAvailable;
    std::string srcIpPort = kNotAvailable;
    std::string dstIpPort = kNotAvailable;
    std::string ipProtocol = kNotAvailable;
    std::string count = kNotAvailable;
    std::string severity = kNotAvailable;
    std::string dropReason = kNotAvailable;
};

struct VyxL1TableEntry {
    int index = 0;
    std::string port = kNotAvailable;
    std::string state = kNotAvailable;
    std::string downReason = kNotAvailable;
    int stateChange = 0;
    int symbolError = 0;
    int fcsError = 0;
};

struct VyxBufferTableEntry {
    int index = 0;
    std::string tcId = kNotAvailable;
    std::string tcUsage = kNotAvailable;
    std::string latency = kNotAvailable;
    std::string tcWatermark = kNotAvailable;
    std::string latencyWatermark = kNotAvailable;
};

// Fills the packet cells of a raw row from the Ethernet, first 802.1Q tag, IP and TCP/UDP headers.
void decodePacket(const std::vector<uint8_t>& packet, NetDBIf& netDb, VyxRawTableEntry& entry)
{
    timespec zero{};
    pcpp::RawPacket rawPacket(packet.data(), static_cast<int>(packet.size()), zero, false,
                              pcpp::LINKTYPE_ETHERNET);
    pcpp::Packet parsed(&rawPacket);

    pcpp::EthLayer* eth = parsed.getLayerOfType<pcpp::EthLayer>();
    if (eth == nullptr) {
        return;
    }
    const uint8_t* ethHeader = eth->getData();
    entry.srcMac = pcpp::MacAddress(ethHeader + 6).toString();
    entry.dstMac = pcpp::MacAddress(ethHeader).toString();
    entry.ethType = formatEthType(netDb, readBigEndian16(ethHeader + 12));

    pcpp::Layer* next = eth->getNextLayer();
    if (next == nullptr) {
        return;
    }
    if (auto* vlan = dynamic_cast<pcpp::VlanLayer*>(next)) {
        entry.vlan = std::to_string(vlan->getVlanID());
        next = vlan->getNextLayer();
        if (next == nullptr) {
            return;
        }
    }

    std::string srcIp;
    std::string dstIp;
    uint16_t protocol = 0;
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
    entry.ipProtocol = formatIpProtocol(netDb, protocol);

    int srcPort = -1;
    int dstPort = -1;
    pcpp::Layer* transport = next->getNextLayer();
    if (transport != nullptr &&
        (dynamic_cast<pcpp::TcpLayer*>(transport) != nullptr || dynamic_cast<pcpp::UdpLayer*>(transport) != nullptr)) {
        const uint8_t* header = transport->getData();
        srcPort = readBigEndian16(header);
        dstPort = readBigEndian16(header + 2);
    }
    entry.srcIpPort = formatIpPort(netDb, srcIp, srcPort, protocol);
    entry.dstIpPort = formatIpPort(netDb, dstIp, dstPort, protocol);
}

// Finds the rule's items as a search for KEY\[([^\]]+)\]|ACTION\[COUNTER: ([^\]]+) would, leftmost
// first and each search going on behind the previous match. Written out by hand because
// std::regex recurses once per repeated character and overflows the stack on a rule text of a
// few ten thousand bytes; the library does not bound that text.
class AclRuleScanner {
public:
    explicit AclRuleScanner(const std::string& rule) : rule(rule) {}

    // The next item's text, or false when none is left.
    bool next(std::string& item)
    {
        static const char kKeyOpen[] = "KEY[";
        static const char kCounterOpen[] = "ACTION[COUNTER: ";
        for (; pos < rule.size(); ++pos) {
            if (rule.compare(pos, sizeof(kKeyOpen) - 1, kKeyOpen) == 0) {
                const size_t start = pos + sizeof(kKeyOpen) - 1;
                const size_t close = closingBracket(start);
                if (close != std::string::npos && close > start) {
                    item.assign(rule, start, close - start);
                    pos = close + 1;
                    return true;
                }
            } else if (rule.compare(pos, sizeof(kCounterOpen) - 1, kCounterOpen) == 0) {
                const size_t start = pos + sizeof(kCounterOpen) - 1;
                const size_t close = closingBracket(start);
                const size_t end = close == std::string::npos ? rule.size() : close;
                if (end > start) {
                    item.assign(rule, start, end - start);
                    pos = end;
                    return true;
                }
            }
        }
        return false;
    }

private:
    // The first "]" at or after from. Searches only go forward, so the last answer is reused
    // while it still holds: many openings without a closing bracket stay linear.
    size_t closingBracket(size_t from)
    {
        if (!searched || from < searchedFrom || (found != std::string::npos && from > found)) {
            found = rule.find(']', from);
            searchedFrom = from;
            searched = true;
        }
        return found;
    }

    const std::string& rule;
    size_t pos = 0;
    bool searched = false;
    size_t searchedFrom = 0;
    size_t found = std::string::npos;
};

std::string extractAclRule(const std::string& rule)
{
    if (rule.empty() || rule == kNotAvailable) {
        return kNotAvailable;
    }
    std::string text;
    std::string item;
    AclRuleScanner scanner(rule);
    for (bool first = true; scanner.next(item); first = false) {
        if (!first) {
            text += '\n';
        }
        text += item;
    }
    return text;
}

const uint32_t kSaturatedOccupancy = 0xFFFF;
const uint32_t kSaturatedLatency = 0xFFFFFF;
const uint32_t kLatencyDropReasonId = 506;
const uint32_t kRawEventKind = 0;
const uint32_t kAggregatedEventKind = 1;

} // namespace

// ---- cell helpers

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

std::string wrapText(const std::string& text, const std::string& delimiters, size_t width)
{
    std::string result;
    result.reserve(text.size() + 4);
    size_t running = 0;
    bool skipping = false;

    auto writeToken = [&](const char* token, size_t length) {
        result.append(token, length);
        const void* lineFeed = std::memchr(token, '\n', length);
        if (lineFeed == nullptr) {
            running += length;
        } else {
            running = length - static_cast<size_t>(static_cast<const char*>(lineFeed) - token);
        }
    };
    auto handleToken = [&](const char* token, size_t length) {
        if (!skipping) {
            if (running >= width) {
                result += '\n';
                skipping = true;
            } else if (running == 0) {
                skipping = true;
            } else {
                writeToken(token, length);
                return;
            }
        }
        if (isSingleSpace(token, length)) {
            return;
        }
        skipping = false;
        running = 0;
        writeToken(token, length);
    };

    // a table instead of find_first_of, which searches the delimiters once per character
    bool isDelimiter[256] = {};
    for (char d : delimiters) {
        isDelimiter[static_cast<unsigned char>(d)] = true;
    }
    auto findDelimiter = [&](size_t from) {
        for (size_t i = from; i < text.size(); ++i) {
            if (isDelimiter[static_cast<unsigned char>(text[i])]) {
                return i;
            }
        }
        return std::string::npos;
    };

    const char* data = text.data();
    size_t pos = 0;
    for (;;) {
        size_t next = findDelimiter(pos);
        if (next == std::string::npos) {
            handleToken(data + pos, text.size() - pos);
            break;
        }
        if (next > pos) {
            handleToken(data + pos, next - pos);
        }
        handleToken(data + next, 1);
        pos = next + 1;
    }
    return result;
}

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

// ---- raw-event table

VyxRawTableFormatter::VyxRawTableFormatter(NetDBIf& netDb, InterfaceNameCacheIf& ifNameCache)
    : netDb(netDb), ifNameCache(ifNameCache)
{
    buildFrame(table, {"#", "Timestamp", "sPort", "dPort", "VLAN", "sMAC", "dMAC", "EthType", "Src IP:Port",
                       "Dst IP:Port", "IP Proto", "Drop\nGroup", "Severity", "Drop reason - Recommended action"});
}

VyxRawTableFormatter::~VyxRawTableFormatter() = default;

std::string VyxRawTableFormatter::toString() const
{
    return renderTable(table);
}

bool VyxRawTableFormatter::appendTo(std::string& out) const
{
    return appendRendered(table, out);
}

int VyxRawTableFormatter::addEntry(const VyxRawEvent& event)
{
    VyxRawTableEntry entry;
    ++rowCounter;
    entry.index = static_cast<int>(rowCounter);
    entry.timestamp = formatTimestamp(event.timestamp);
    entry.ingressPort = ifNameCache.tryGetIfName(static_cast<int>(event.ingressPort));
    entry.dropGroup = dropGroupToString(event.dropGroup);
    entry.severity = severityToString(event.reason.severity);
    entry.dropReason = formatDropReason(event.reason.description, event.reason.recommendedAction);
    if (event.dropGroup == VYX_DROP_REASON_GROUP_BUFFER_E) {
        entry.egressPort = ifNameCache.tryGetIfName(static_cast<int>(event.egressPort));
    }
    // Fewer bytes than an Ethernet header are not decoded.
    if (event.packet.size() >= 14) {
        decodePacket(event.packet, netDb, entry);
    }

    writeCell(table, std::to_string(entry.index));
    for (const std::string* cell :
         {&entry.timestamp, &entry.ingressPort, &entry.egressPort, &entry.vlan, &entry.srcMac, &entry.dstMac,
          &entry.ethType, &entry.srcIpPort, &entry.dstIpPort, &entry.ipProtocol, &entry.dropGroup, &entry.severity,
          &entry.dropReason}) {
        writeCell(table, *cell);
    }
    endRow(table);
    return entry.index;
}

// ---- aggregated-event table

void addBasicAggEntry(const VyxAggregatedEvent& event, InterfaceNameCacheIf& ifNameCache, NetDBIf& netDb,
                      size_t& rowCounter, fort::char_table& table)
{
    if (event.type != AggEventType::PACKET) {
        return;
    }
    VyxAggTableEntry entry;
    ++rowCounter;
    entry.index = static_cast<int>(rowCounter);
    entry.ingressPort = ifNameCache.tryGetIfName(static_cast<int>(event.port));
    entry.severity = severityToString(event.reason.severity);
    entry.dropReason = formatDropReason(event.reason.description, event.reason.recommendedAction);
    entry.count = std::to_string(event.count);
    entry.srcMac = pcpp::MacAddress(event.smac).toString();
    entry.dstMac = pcpp::MacAddress(event.dmac).toString();
    entry.ethType = formatEthType(netDb, event.ethType);
    if (event.vlan != 0) {
        entry.vlan = std::to_string(event.vlan);
    }
    if (!event.noIpInfo) {
        entry.ipProtocol = formatIpProtocol(netDb, event.ipProto);
        if (event.srcIp != nullptr) {
            entry.srcIpPort = formatIpPort(netDb, event.srcIp, static_cast<int>(event.srcPort), event.ipProto);
        }
        if (event.dstIp != nullptr) {
            entry.dstIpPort = formatIpPort(netDb, event.dstIp, static_cast<int>(event.dstPort), event.ipProto);
        }
    }

    writeCell(table, std::to_string(entry.index));
    for (const std::string* cell :
         {&entry.ingressPort, &entry.vlan, &entry.srcMac, &entry.dstMac, &entry.ethType, &entry.srcIpPort,
          &entry.dstIpPort, &entry.ipProtocol, &entry.count, &entry.severity, &entry.dropReason}) {
        writeCell(table, *cell);
    }
    endRow(table);
}

void addL1AggEntry(const VyxAggregatedEvent& event, InterfaceNameCacheIf& ifNameCache, size_t& rowCounter,
                   fort::char_table& table)
{
    if (event.type != AggEventType::L1) {
        return;
    }
    VyxL1TableEntry entry;
    ++rowCounter;
    entry.index = static_cast<int>(rowCounter);
    entry.port = ifNameCache.tryGetIfName(static_cast<int>(event.port));
    entry.state = event.portUp ? "Up" : "Down";
    entry.downReason = formatDropReason(event.downReason.c_str(), event.downDescription.c_str());

    writeCell(table, std::to_string(entry.index));
    writeCell(table, entry.port);
    writeCell(table, entry.state);
    writeCell(table, entry.downReason);
    writeCell(table, formatCounter32(event.stateChangeCount));
    writeCell(table, formatCounter32(event.symbolErrorCount));
    writeCell(table, formatCounter32(event.fcsErrorCount));
    endRow(table);
}

VyxAggTableFormatter::VyxAggTableFormatter(NetDBIf& netDb, InterfaceNameCacheIf& ifNameCache, bool l1Layout)
    : netDb(netDb), ifNameCache(ifNameCache), l1Layout(l1Layout)
{
    if (l1Layout) {
        buildFrame(table, {"#", "Port", "State", "Down Reason - Recommended Action", "State Change", "Symbol Error",
                           "FCS Error"});
    } else {
        buildFrame(table, {"#", "sPort", "VLAN", "sMAC", "dMAC", "EthType", "Src IP:Port", "Dst IP:Port", "IP Proto",
                           "Count", "Severity", "Drop reason - Recommended action"});
    }
}

VyxAggTableFormatter::~VyxAggTableFormatter() = default;

std::string VyxAggTableFormatter::toString() const
{
    return renderTable(table);
}

bool VyxAggTableFormatter::appendTo(std::string& out) const
{
    return appendRendered(table, out);
}

int VyxAggTableFormatter::addEntry(const VyxAggregatedEvent& event)
{
    if (l1Layout) {
        addL1AggEntry(event, ifNameCache, l1Rows, table);
        return static_cast<int>(l1Rows);
    }
    addBasicAggEntry(event, ifNameCache, netDb, packetRows, table);
    return static_cast<int>(packetRows);
}

// ---- ACL rule table

VyxAclRuleTableFormatter::VyxAclRuleTableFormatter()
{
    buildFrame(table, {"#", "Table Name", "Rule"});
}

VyxAclRuleTableFormatter::~VyxAclRuleTableFormatter() = default;

std::string VyxAclRuleTableFormatter::toString() const
{
    return renderTable(table);
}

bool VyxAclRuleTableFormatter::appendTo(std::string& out) const
{
    return appendRendered(table, out);
}

void VyxAclRuleTableFormatter::addEntry(const VyxEvent& event, int rowIndex)
{
    std::string rule = wrapText(extractAclRule(event.aclRule), kCellDelimiters, kReasonWidth);
    const std::string& name =
        (event.aclTableName.empty() || event.aclTableName == kNotAvailable) ? std::string(kNotAvailable)
                                                                            : event.aclTableName;
    std::string tableName = wrapText(name, kCellDelimiters, kReasonWidth);

    writeCell(table, std::to_string(rowIndex));
    writeCell(table, tableName);
    writeCell(table, rule);
    endRow(table);
}

// ---- buffer table

VyxBufferTableFormatter::VyxBufferTableFormatter(unsigned int occupancyUnit, unsigned short latencyUnit)
    : occupancyUnit(occupancyUnit), latencyUnit(latencyUnit)
{
    buildFrame(table, {"#", "TC ID", "TC Usage [KB]", "Latency [nanoseconds]", "TC Watermark [KB]",
                       "Latency Watermark [nanoseconds]"});
}

VyxBufferTableFormatter::~VyxBufferTableFormatter() = default;

std::string VyxBufferTableFormatter::toString() const
{
    return renderTable(table);
}

bool VyxBufferTableFormatter::appendTo(std::string& out) const
{
    return appendRendered(table, out);
}

// Figures are products in 32-bit unsigned arithmetic; KB per unit is rounded down first.
void VyxBufferTableFormatter::setOriginalOccupancy(std::string& cell, VyxEvent event)
{
    if (event.eventKind != kRawEventKind) {
        cell = kNotAvailable;
        return;
    }
    uint32_t kbPerUnit = occupancyUnit / 1024u;
    if (event.originalOccupancy == kSaturatedOccupancy) {
        cell = "Occupancy > " + std::to_string(kSaturatedOccupancy * kbPerUnit) + " KB";
    } else {
        cell = std::to_string(event.originalOccupancy * kbPerUnit);
    }
}

void VyxBufferTableFormatter::setOriginalLatency(std::string& cell, VyxEvent event)
{
    if (event.dropReasonId != kLatencyDropReasonId || event.eventKind != kRawEventKind) {
        cell = kNotAvailable;
        return;
    }
    uint32_t unit = latencyUnit;
    if (event.originalLatency == kSaturatedLatency) {
        cell = "Latency > " + std::to_string(kSaturatedLatency * unit) + " ns";
    } else {
        cell = std::to_string(event.originalLatency * unit);
    }
}

void VyxBufferTableFormatter::setOriginalTcWatermark(std::string& cell, VyxEvent event)
{
    if (event.eventKind != kAggregatedEventKind) {
        cell = kNotAvailable;
        return;
    }
    uint32_t kbPerUnit = occupancyUnit / 1024u;
    if (event.tcWatermark == kSaturatedOccupancy) {
        cell = "TC Watermark > " + std::to_string(kSaturatedOccupancy * kbPerUnit) + " KB";
    } else {
        cell = std::to_string(event.tcWatermark * kbPerUnit);
    }
}

void VyxBufferTableFormatter::setOriginalLatencyWatermark(std::string& cell, VyxEvent event)
{
    if (event.dropReasonId != kLatencyDropReasonId || event.eventKind != kAggregatedEventKind) {
        cell = kNotAvailable;
        return;
    }
    uint32_t unit = latencyUnit;
    if (event.latencyWatermark == kSaturatedLatency) {
        cell = "Latency Watermark > " + std::to_string(kSaturatedLatency * unit) + " ns";
    } else {
        cell = std::to_string(event.latencyWatermark * unit);
    }
}

void VyxBufferTableFormatter::addEntry(const VyxEvent& event, int rowIndex)
{
    VyxBufferTableEntry entry;
    if (event.tcValid == 0) {
        return;
    }
    entry.index = rowIndex;
    entry.tcId = std::to_string(event.tc);
    setOriginalOccupancy(entry.tcUsage, event);
    setOriginalLatency(entry.latency, event);
    setOriginalTcWatermark(entry.tcWatermark, event);
    setOriginalLatencyWatermark(entry.latencyWatermark, event);

    writeCell(table, std::to_string(entry.index));
    for (const std::string* cell :
         {&entry.tcId, &entry.tcUsage, &entry.latency, &entry.tcWatermark, &entry.latencyWatermark}) {
        writeCell(table, *cell);
    }
    endRow(table);
}
