// VyxChannel's layer-1 pull: each port's new reading compared with its last, and put back when the reply is not sent.
#include "vyxchannel.h"

#include <utility>

#include "vyxl1.h"

bool firstL1Pull = true;

void VyxChannel::fillL1AggEventsCache()
{
    for (const auto& [ifIndex, name] : getPortIfIndexMap()) {
        if (l1AggEventsCache.count(ifIndex) != 0) {
            continue;
        }
        if (std::optional<VyxAggregatedEvent> reading = getL1PortSnapshot(ifIndex, name)) {
            l1AggEventsCache.emplace(ifIndex, std::move(*reading));
        }
    }
}

namespace {

bool sameL1State(const VyxAggregatedEvent& a, const VyxAggregatedEvent& b)
{
    return a.type == b.type && a.port == b.port && a.portUp == b.portUp &&
           a.stateChangeCount == b.stateChangeCount && a.symbolErrorCount == b.symbolErrorCount &&
           a.fcsErrorCount == b.fcsErrorCount && a.downReason == b.downReason &&
           a.downDescription == b.downDescription;
}

// A counter that went back was reset: it counts anew from zero, so its total is what happened.
uint64_t countSince(uint64_t previous, uint64_t current)
{
    return current >= previous ? current - previous : current;
}

} // namespace

void VyxChannel::pullL1Aggregated(const std::function<void(const VyxAggregatedEvent&)>& aggSink)
{
    l1ReadingsBeforePull.clear();
    l1PullEndedFirstPull = false;
    const VyxAggregatedEvent noReading{};
    for (const auto& [ifIndex, name] : getPortIfIndexMap()) {
        const auto cached = l1AggEventsCache.find(ifIndex);
        const bool known = cached != l1AggEventsCache.end();
        const std::optional<VyxAggregatedEvent> reading =
            getL1PortSnapshot(ifIndex, name, known ? &cached->second : nullptr);
        if (!reading) {
            continue;
        }
        const VyxAggregatedEvent& cur = *reading;
        // a port first read now is compared with an empty entry, so it counts as changed
        const VyxAggregatedEvent& prev = known ? cached->second : noReading;

        if (sameL1State(prev, cur)) {
            if (firstL1Pull) {
                VyxAggregatedEvent report = prev;
                report.stateChangeCount = 0;
                report.symbolErrorCount = 0;
                report.fcsErrorCount = 0;
                aggSink(report);
            }
            continue;
        }

        VyxAggregatedEvent report = cur;
        if (prev.stateChangeCount < cur.stateChangeCount) {
            // after a state change the error counters are reported as their current totals
            report.stateChangeCount = cur.stateChangeCount - prev.stateChangeCount;
        } else {
            report.stateChangeCount = countSince(prev.stateChangeCount, cur.stateChangeCount);
            report.symbolErrorCount = countSince(prev.symbolErrorCount, cur.symbolErrorCount);
            report.fcsErrorCount = countSince(prev.fcsErrorCount, cur.fcsErrorCount);
        }
        // the snapshot moves on only once the row is taken: a sink that fails (out of memory)
        // leaves the change to be reported by the next pull
        aggSink(report);
        // and a reply that is not sent puts the entry back (restoreL1Readings)
        l1ReadingsBeforePull.emplace(ifIndex, known ? std::optional<VyxAggregatedEvent>(prev) : std::nullopt);
        l1AggEventsCache[ifIndex] = cur;
    }
    l1PullEndedFirstPull = firstL1Pull;
    firstL1Pull = false;
}

void VyxChannel::restoreL1Readings()
{
    for (auto& [ifIndex, before] : l1ReadingsBeforePull) {
        const auto entry = l1AggEventsCache.find(ifIndex);
        if (entry == l1AggEventsCache.end()) {
            continue;
        }
        if (before) {
            entry->second = std::move(*before);
        } else {
            l1AggEventsCache.erase(entry);
        }
    }
    l1ReadingsBeforePull.clear();
    if (l1PullEndedFirstPull) {
        firstL1Pull = true;
        l1PullEndedFirstPull = false;
    }
}
