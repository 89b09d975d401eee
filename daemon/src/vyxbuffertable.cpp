/*
 * Formats TC buffer figures from events as six-column rows. An event whose tcValid is zero adds no
 * row. Otherwise a row holds rowIndex and the TC number, and each of the four figure cells is
 * either the not-available text or the raw field times its unit. Usage is filled only for raw
 * events; latency only for raw events whose dropReasonId equals kLatencyDropReasonId. The two
 * watermarks are filled only for aggregated events, under the same reason rule for the latency
 * one. A field at its saturated value shows as a lower bound.
 */
#include "vyxtable.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "vyxcelltext.h"
#include "vyxtableframe.h"

namespace {

struct VyxBufferTableEntry {
    int index = 0;
    std::string tcId = kNotAvailable;
    std::string tcUsage = kNotAvailable;
    std::string latency = kNotAvailable;
    std::string tcWatermark = kNotAvailable;
    std::string latencyWatermark = kNotAvailable;
};

// A raw field equal to one of these marks a reading at or beyond the largest the field can hold.
const uint32_t kSaturatedOccupancy = 0xFFFF;
const uint32_t kSaturatedLatency = 0xFFFFFF;
const uint32_t kLatencyDropReasonId = 506;
const uint32_t kRawEventKind = 0;
const uint32_t kAggregatedEventKind = 1;

} // namespace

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

bool VyxBufferTableFormatter::renderedText(std::string_view& text) const
{
    return renderedView(table, text);
}

// Figures are products in 32-bit unsigned arithmetic; KB per unit is rounded down first.
void VyxBufferTableFormatter::setOriginalOccupancy(std::string& cell, VyxEvent event)
{
    if (event.eventKind != kRawEventKind) {
        cell = kNotAvailable;
        return;
    }
    // Trace with occupancyUnit 2048: kbPerUnit is 2, so 100 gives "100" times 2 = "200", and the
    // saturated value gives "Occupancy > 131070 KB". With a unit below 1024, kbPerUnit is 0 and
    // every figure is 0.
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
    // Trace with latencyUnit 10: 50 gives "500", and the saturated value gives "Latency >
    // 167772150 ns".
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
    // Every cell starts at the not-available text, so a setter that declines leaves it that way.
    VyxBufferTableEntry entry;
    // An invalid TC writes no row, and the rowIndex passed in goes unused.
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
