#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vyxevent.h"

// L1 port-state aggregation: the daemon's own L1 rows, built from snapshots of every switch
// port taken with ethtool and ip. The channel's pull that compares them lives in vyxchannell1.cpp.

// Interface index to name of every entry of /sys/class/net/ whose name contains "swp".
std::map<int, std::string> getPortIfIndexMap();
// The same over another directory laid out like /sys/class/net/ (the path ends in '/').
std::map<int, std::string> getPortIfIndexMap(const std::string& sysNetDir);

// Readers of the tools' output. They never throw for what a tool prints: text that does not
// hold what they look for gives false, "N/A" or 0. A counter that is there but whose figure
// is no 64-bit number gives nullopt.
class L1Parser {
public:
    L1Parser() = delete;

    // `ethtool NAME`
    // Whether the output says whether the link is detected at all.
    static bool hasPortState(const std::string& linkOutput);
    static bool getPortState(const std::string& linkOutput);
    static std::pair<std::string, std::string> getPortDownReasonAndDescription(const std::string& linkOutput);

    // `ip -s -s link show NAME`
    static std::optional<uint64_t> getStateChangeCounter(const std::string& linkStatsOutput);

    // `ethtool -S NAME`
    static std::optional<uint64_t> getEthtoolCounter(const std::string& statsOutput, const std::string& key);
    static std::optional<uint64_t> getSymbolErrorCounter(const std::string& statsOutput);
    static std::optional<uint64_t> getCrcErrorCounter(const std::string& statsOutput);
};

// One port's snapshot: the three tool runs, parsed into an L1 aggregated event. A run that
// fails (see ToolRun), or whose output holds nothing the readers read, and a counter figure
// that is no number, keep the values of the previous snapshot; without one the port has no
// reading yet, and nullopt is given. Each such failure is logged at WARNING with the port's name.
std::optional<VyxAggregatedEvent> getL1PortSnapshot(int ifIndex, const std::string& name,
                                                    const VyxAggregatedEvent* previous = nullptr);
