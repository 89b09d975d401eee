/*
 * Builds the raw drop table. VyxRawRowCells::extract turns one event into one text pointer per
 * column, reusing the buffers held in Texts. VyxRawTableFormatter::addEntry then numbers the row
 * and writes those pointers to the libfort table in column order. Most cell pointers refer to
 * Texts buffers that the next extract call overwrites, so a row must be written before the next
 * event is extracted.
 */
#include "vyxtable.h"

#include "vyxcellmemo.h"
#include "vyxcelltext.h"
#include "vyxrawrowtexts.h"
#include "vyxtableframe.h"

VyxRawRowCells::VyxRawRowCells(NetDBIf& netDb, InterfaceNameCacheIf& ifNameCache)
    : netDb(netDb), ifNameCache(ifNameCache), texts(std::make_unique<Texts>())
{
}

VyxRawRowCells::~VyxRawRowCells() = default;

void VyxRawRowCells::extract(const VyxRawEvent& event, int index)
{
    Texts& t = *texts;
    for (const char*& cell : cells) {
        // Every column starts as "N/A". The egress port and packet columns stay that way unless
        // the event is a buffer drop or its packet is decoded.
        cell = kNotAvailable;
    }
    formatSigned(t.index, index);
    cells[kIndexColumn] = t.index;
    cells[kTimestampColumn] = t.memo.timestamp(event.timestamp, t.timestamp);
    t.ingressPort = ifNameCache.tryGetIfName(static_cast<int>(event.ingressPort));
    cells[kIngressPortColumn] = t.ingressPort.c_str();
    t.dropGroup = dropGroupToString(event.dropGroup);
    cells[kDropGroupColumn] = t.dropGroup.c_str();
    t.severity = severityToString(event.reason.severity);
    cells[kSeverityColumn] = t.severity.c_str();
    cells[kDropReasonColumn] = t.memo.dropReason(event.reason.description, event.reason.recommendedAction).c_str();
    // The egress port is filled only for buffer-group drops.
    if (event.dropGroup == VYX_DROP_REASON_GROUP_BUFFER_E) {
        t.egressPort = ifNameCache.tryGetIfName(static_cast<int>(event.egressPort));
        cells[kEgressPortColumn] = t.egressPort.c_str();
    }
    // Fewer bytes than an Ethernet header are not decoded.
    if (event.packet.size() >= 14) {
        decodePacket(event.packet);
    }
}

VyxRawTableFormatter::VyxRawTableFormatter(NetDBIf& netDb, InterfaceNameCacheIf& ifNameCache)
    : netDb(netDb), ifNameCache(ifNameCache), rowCells(this->netDb, this->ifNameCache)
{
    buildFrame(table, {"#", "Timestamp", "sPort", "dPort", "VLAN", "sMAC", "dMAC", "EthType", "Src IP:Port",
                       "Dst IP:Port", "IP Proto", "Drop\nGroup", "Severity", "Drop reason - Recommended action"});
}

VyxRawTableFormatter::~VyxRawTableFormatter() = default;

std::string VyxRawTableFormatter::toString() const
{
    return renderTable(table);
}

bool VyxRawTableFormatter::renderedText(std::string_view& text) const
{
    return renderedView(table, text);
}

int VyxRawTableFormatter::addEntry(const VyxRawEvent& event)
{
    // Rows are numbered from 1. The counter rises before extract, so a row that throws still uses
    // up its number.
    ++rowCounter;
    const int index = static_cast<int>(rowCounter);
    // all cells are built before the first is written: a cell that cannot be built leaves no
    // part of a row behind
    rowCells.extract(event, index);
    // Cells go out in RawColumn order, the same order as the titles given to buildFrame.
    for (size_t column = 0; column < VyxRawRowCells::kColumns; ++column) {
        writeCell(table, rowCells.cell(column));
    }
    endRow(table);
    return index;
}
