/*
 * Turns aggregated events into table rows in one of two layouts fixed when the formatter is built:
 * a twelve-column packet layout or a seven-column L1 layout. addEntry passes each event to its
 * layout's row builder. That builder skips events of the other type without moving its counter,
 * and numbers its rows from that counter. The formatter keeps one VyxCellMemo for its whole life,
 * so reason and protocol texts are reused across rows. The free addBasicAggEntry and addL1AggEntry
 * create a new memo on each call.
 */
#include "vyxtable.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "vyxcellmemo.h"
#include "vyxcelltext.h"
#include "vyxtableframe.h"

namespace {

// Cells live in stack buffers and locals of this call; the pointers in the final loop are valid
// only until it returns.
void appendBasicAggRow(const VyxAggregatedEvent& event, InterfaceNameCacheIf& ifNameCache, NetDBIf& netDb,
                       size_t& rowCounter, fort::char_table& table, VyxCellMemo& memo)
{
    if (event.type != AggEventType::PACKET) {
        return;
    }
    ++rowCounter;
    char index[kNumberSize];
    formatSigned(index, static_cast<int>(rowCounter));
    const std::string ingressPort = ifNameCache.tryGetIfName(static_cast<int>(event.port));
    const std::string severity = severityToString(event.reason.severity);
    // The reference can point at the memo's overflow text, which the next dropReason call
    // replaces; this row writes it out before any further call.
    const std::string& dropReason = memo.dropReason(event.reason.description, event.reason.recommendedAction);
    char count[kNumberSize];
    formatUnsigned(count, event.count);
    char srcMac[kMacSize];
    formatMac(srcMac, event.smac);
    char dstMac[kMacSize];
    formatMac(dstMac, event.dmac);
    std::string ethTypeName;
    char ethTypeHex[kNumberSize];
    // Yields the name when netDb knows the type, otherwise "0x" and lower-case hex, e.g. 0x1a0
    // gives "0x1a0".
    const char* ethType = nameOrHex(netDb.getEthProtocolName(ethTypeName, event.ethType), ethTypeName, ethTypeHex,
                                    event.ethType);
    char vlanText[kNumberSize];
    const char* vlan = kNotAvailable;
    // A VLAN of 0 shows as the not-available text, not "0".
    if (event.vlan != 0) {
        formatUnsigned(vlanText, event.vlan);
        vlan = vlanText;
    }
    const char* srcIpPort = kNotAvailable;
    const char* dstIpPort = kNotAvailable;
    const char* ipProtocol = kNotAvailable;
    std::string srcCell;
    std::string dstCell;
    char protocolHex[kNumberSize];
    // With noIpInfo the three IP cells stay at the not-available text.
    if (!event.noIpInfo) {
        const bool named = netDb.getIpProtocolName(memo.protocolName, event.ipProto);
        ipProtocol = nameOrHex(named, memo.protocolName, protocolHex, event.ipProto);
        // A service name is looked up only when the protocol has a name, since getServiceName
        // needs that name.
        const std::string* name = named ? &memo.protocolName : nullptr;
        if (event.srcIp != nullptr) {
            // memo.scratch is cleared by joinIpPort first, so reusing it after wrapCell may have
            // swapped its text into srcCell is harmless.
            joinIpPort(memo.scratch, netDb, event.srcIp, std::strlen(event.srcIp), static_cast<int>(event.srcPort),
                       name, memo.service);
            wrapCell(srcCell, memo.scratch, kIpPortWidth);
            srcIpPort = srcCell.c_str();
        }
        if (event.dstIp != nullptr) {
            joinIpPort(memo.scratch, netDb, event.dstIp, std::strlen(event.dstIp), static_cast<int>(event.dstPort),
                       name, memo.service);
            wrapCell(dstCell, memo.scratch, kIpPortWidth);
            dstIpPort = dstCell.c_str();
        }
    }

    // The order here must match the packet header columns built in the constructor.
    for (const char* cell : {static_cast<const char*>(index), ingressPort.c_str(), vlan,
                             static_cast<const char*>(srcMac), static_cast<const char*>(dstMac), ethType, srcIpPort,
                             dstIpPort, ipProtocol, static_cast<const char*>(count), severity.c_str(),
                             dropReason.c_str()}) {
        writeCell(table, cell);
    }
    endRow(table);
}

void appendL1AggRow(const VyxAggregatedEvent& event, InterfaceNameCacheIf& ifNameCache, size_t& rowCounter,
                    fort::char_table& table, VyxCellMemo& memo)
{
    if (event.type != AggEventType::L1) {
        return;
    }
    ++rowCounter;
    char index[kNumberSize];
    formatSigned(index, static_cast<int>(rowCounter));
    const std::string port = ifNameCache.tryGetIfName(static_cast<int>(event.port));
    const std::string& downReason = memo.dropReason(event.downReason.c_str(), event.downDescription.c_str());
    // low 32 bits read as signed: a counter difference that wrapped below zero shows negative
    char counters[3][kNumberSize];
    // e.g. a stateChangeCount of 4294967295 shows as -1.
    formatSigned(counters[0], static_cast<int32_t>(static_cast<uint32_t>(event.stateChangeCount)));
    formatSigned(counters[1], static_cast<int32_t>(static_cast<uint32_t>(event.symbolErrorCount)));
    formatSigned(counters[2], static_cast<int32_t>(static_cast<uint32_t>(event.fcsErrorCount)));

    writeCell(table, index);
    writeCell(table, port);
    writeCell(table, event.portUp ? "Up" : "Down");
    writeCell(table, downReason);
    for (const char* counter : counters) {
        writeCell(table, counter);
    }
    endRow(table);
}

} // namespace

void addBasicAggEntry(const VyxAggregatedEvent& event, InterfaceNameCacheIf& ifNameCache, NetDBIf& netDb,
                      size_t& rowCounter, fort::char_table& table)
{
    // A fresh memo per call means no text cached here outlives the row.
    VyxCellMemo memo;
    appendBasicAggRow(event, ifNameCache, netDb, rowCounter, table, memo);
}

void addL1AggEntry(const VyxAggregatedEvent& event, InterfaceNameCacheIf& ifNameCache, size_t& rowCounter,
                   fort::char_table& table)
{
    VyxCellMemo memo;
    appendL1AggRow(event, ifNameCache, rowCounter, table, memo);
}

VyxAggTableFormatter::VyxAggTableFormatter(NetDBIf& netDb, InterfaceNameCacheIf& ifNameCache, bool l1Layout)
    : netDb(netDb), ifNameCache(ifNameCache), l1Layout(l1Layout), cellMemo(std::make_unique<VyxCellMemo>())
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

bool VyxAggTableFormatter::renderedText(std::string_view& text) const
{
    return renderedView(table, text);
}

int VyxAggTableFormatter::addEntry(const VyxAggregatedEvent& event)
{
    // The returned count stays unchanged when the event belonged to the other layout and no row
    // was written.
    if (l1Layout) {
        appendL1AggRow(event, ifNameCache, l1Rows, table, *cellMemo);
        return static_cast<int>(l1Rows);
    }
    appendBasicAggRow(event, ifNameCache, netDb, packetRows, table, *cellMemo);
    return static_cast<int>(packetRows);
}
