#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vyxevent.h"

// L1 port-state aggregation: the daemon's own L1 rows, built from snapshots of every switch
// port taken with ethtool and ip. VyxChannel::fillL1AggEventsCache and
// VyxChannel::pullL1Aggregated (declared with VyxChannel) are defined in vyxl1.cpp.

// Set from process start until the end of the first VyxChannel::pullL1Aggregated of the
// process, on whichever channel: only that pull also reports the unchanged ports.
extern bool firstL1Pull;

// Interface index to name of every entry of /sys/class/net/ whose name contains "swp".
std::map<int, std::string> getPortIfIndexMap();
// The same over another directory laid out like /sys/class/net/ (the path ends in '/').
std::map<int, std::string> getPortIfIndexMap(const std::string& sysNetDir);

// How long one tool run may take: a hung tool must not keep the daemon's one thread.
constexpr std::chrono::milliseconds kToolRunBound{5000};

// Set when the daemon is to end (from its signal handler): no tool starts any more, and a run
// under way is killed at once.
extern std::atomic<bool> toolRunsStopped;

// Runs the program found through the search path, without a shell, each argument its own,
// and returns everything it wrote on its standard output. A program that cannot be started
// gives the empty text; the exit status and the standard error are not looked at.
// A run that outlasts the bound, or that toolRunsStopped cuts short, gives nullopt: the
// program and whatever it started are killed and the program is reaped.
std::optional<std::string> execCommand(const std::string& program, const std::vector<std::string>& args,
                                       std::chrono::milliseconds bound = kToolRunBound);

// Readers of the tools' output. They never throw for what a tool prints: text that does not
// hold what they look for gives false, "N/A" or 0. A counter that is there but whose figure
// is no 64-bit number gives nullopt.
class L1Parser {
public:
    L1Parser() = delete;

    // `ethtool NAME`
    static bool getPortState(const std::string& linkOutput);
    static std::pair<std::string, std::string> getPortDownReasonAndDescription(const std::string& linkOutput);

    // `ip -s -s link show NAME`
    static std::optional<uint64_t> getStateChangeCounter(const std::string& linkStatsOutput);

    // `ethtool -S NAME`
    static std::optional<uint64_t> getEthtoolCounter(const std::string& statsOutput, const std::string& key);
    static std::optional<uint64_t> getSymbolErrorCounter(const std::string& statsOutput);
    static std::optional<uint64_t> getCrcErrorCounter(const std::string& statsOutput);
};

// One port's snapshot: the three tool runs, parsed into an L1 aggregated event. What a run
// that was cut off would have given, and a counter figure that is no number, keep the values
// of the previous snapshot (those of an empty output when there is none).
VyxAggregatedEvent getL1PortSnapshot(int ifIndex, const std::string& name,
                                     const VyxAggregatedEvent* previous = nullptr);
