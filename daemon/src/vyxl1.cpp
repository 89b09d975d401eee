/*
 * Turns the switch ports listed under /sys/class/net into L1 aggregated events, one snapshot per
 * port. getPortIfIndexMap maps each "swp" entry's interface index to its name, and
 * getL1PortSnapshot runs `ethtool NAME`, `ethtool -S NAME` and `ip -s -s link show NAME` for one
 * port. It demotes any run whose output has nothing readable, then hands the outputs to the
 * L1Parser readers. Figures go through a decimal scanner that never throws. A run or figure that
 * gives nothing falls back to the previous snapshot's value, and without a previous snapshot the
 * port gets no event.
 */
#include "vyxl1.h"

#include <dirent.h>
#include <syslog.h>

#include <cinttypes>
#include <climits>
#include <fstream>
#include <memory>

#include "vyxtoolrun.h"

namespace {

// Port names and "/ifindex" are appended directly, so the path must end in '/'.
const char* const kSysNetDir = "/sys/class/net/";

// Empty because the plain link query takes only the port name, which withName appends to every one
// of these lists.
const std::vector<std::string> kLinkArgs{};
const std::vector<std::string> kStatsArgs{"-S"};
// The doubled -s asks ip for its extended error statistics, the output where kStateChangeKey is
// searched.
const std::vector<std::string> kLinkStatsArgs{"-s", "-s", "link", "show"};

const char* const kStateChangeKey = "transns";
const char* const kSymbolErrorKey = "symbol_errors:";
const char* const kCrcErrorKey = "a_frame_check_sequence_errors:";

bool isSpace(char c)
{
    // The blank, tab, newline, vertical tab, form feed and carriage return characters, the same
    // set std::isspace has in the C locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

enum class IntParse { Ok, Invalid, OutOfRange };

// A decimal figure as the std::sto* functions read one: leading white space skipped, an
// optional sign, the digits, anything after them ignored.
struct DecimalScan {
    bool negative = false;
    bool hasDigits = false;
    bool overflow = false;  // the digits go beyond 64 bits
    uint64_t magnitude = 0;
};

DecimalScan scanDecimal(const std::string& text)
{
    DecimalScan scan;
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        scan.negative = text[i] == '-';
        ++i;
    }
    // Scanning stops at the first non-digit, so "42abc" reads as 42, as std::sto* would.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        scan.hasDigits = true;
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        // Checks magnitude * 10 + digit <= UINT64_MAX without overflowing: at 1844674407370955161
        // a digit 5 still fits (giving 18446744073709551615), but a digit 6 sets overflow.
        if (scan.magnitude > (UINT64_MAX - digit) / 10) {
            // Once set, magnitude stops changing, but the loop keeps consuming digits so hasDigits
            // still reports them.
            scan.overflow = true;
        } else {
            scan.magnitude = scan.magnitude * 10 + digit;
        }
    }
    return scan;
}

// Reads a number the way std::stoi does, without throwing.
IntParse parseInt(const std::string& text, int& value)
{
    const DecimalScan scan = scanDecimal(text);
    if (!scan.hasDigits) {
        return IntParse::Invalid;
    }
    // A negative figure may reach one past INT_MAX: "-2147483648" is accepted, "2147483648" is
    // OutOfRange.
    const uint64_t largest = static_cast<uint64_t>(INT_MAX) + (scan.negative ? 1 : 0);
    if (scan.overflow || scan.magnitude > largest) {
        return IntParse::OutOfRange;
    }
    // The magnitude is negated as long long, because negating 2147483648 as int would overflow.
    const auto signedValue = static_cast<long long>(scan.magnitude);
    value = static_cast<int>(scan.negative ? -signedValue : signedValue);
    return IntParse::Ok;
}

// A counter figure, read the way std::stoull reads it (a minus negates in 64 bits, so -1 is all
// bits set), without throwing. ethtool prints 64-bit counters, so nothing narrower will do.
// nullopt when no digit opens the figure or its digits go beyond 64 bits.
std::optional<uint64_t> counterValue(const std::string& text)
{
    const DecimalScan scan = scanDecimal(text);
    if (!scan.hasDigits || scan.overflow) {
        return std::nullopt;
    }
    // Unsigned wraparound: "-1" gives 18446744073709551615, as std::stoull does.
    return scan.negative ? uint64_t{0} - scan.magnitude : scan.magnitude;
}

} // namespace

std::map<int, std::string> getPortIfIndexMap()
{
    return getPortIfIndexMap(kSysNetDir);
}

std::map<int, std::string> getPortIfIndexMap(const std::string& sysNetDir)
{
    std::map<int, std::string> ports;
    // closed also when memory runs out while the list is made
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(sysNetDir.c_str()), closedir);
    if (!dir) {
        syslog(LOG_ERR, "No such directory: %s", sysNetDir.c_str());
        return ports;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Matches "swp" anywhere in the name, not only as a prefix; "." and ".." never match.
        if (name.find("swp") == std::string::npos) {
            continue;
        }
        const std::string path = sysNetDir + name + "/ifindex";
        std::ifstream file(path);
        if (!file.is_open()) {
            syslog(LOG_ERR, "Error opening file: %s", path.c_str());
            continue;
        }
        std::string line;
        // Only the first line is read, and getline drops its newline; an unreadable file leaves
        // line empty, which parses as Invalid.
        std::getline(file, line);
        int ifIndex = 0;
        switch (parseInt(line, ifIndex)) {
        case IntParse::Invalid:
            syslog(LOG_WARNING, "Invalid ifindex: %s", line.c_str());
            continue;
        case IntParse::OutOfRange:
            syslog(LOG_WARNING, "Out of range ifindex: %s", line.c_str());
            continue;
        case IntParse::Ok:
            break;
        }
        // emplace keeps the first name seen when two entries report the same ifindex.
        ports.emplace(ifIndex, name);
    }
    return ports;
}

bool L1Parser::hasPortState(const std::string& linkOutput)
{
    // True when either the "yes" or the "no" phrase is present, so requireReading can reject
    // output that names neither.
    return getPortState(linkOutput) || linkOutput.find("Link detected: no") != std::string::npos;
}

bool L1Parser::getPortState(const std::string& linkOutput)
{
    return linkOutput.find("Link detected: yes") != std::string::npos;
}

std::pair<std::string, std::string> L1Parser::getPortDownReasonAndDescription(const std::string& linkOutput)
{
    std::pair<std::string, std::string> result{"N/A", "N/A"};
    // Parses text such as "Link detected: no (No cable, Check connection)" into {"No cable",
    // "Check connection"}; anything missing stays "N/A".
    const size_t down = linkOutput.find("Link detected: no");
    if (down == std::string::npos) {
        return result;
    }
    const std::string s = linkOutput.substr(down);
    const size_t p = s.find('(');
    if (p == std::string::npos) {
        return result;
    }
    const size_t c = s.find(',', p);
    // q is the last ')' in everything after the phrase, so a later closing parenthesis widens the
    // slice.
    const size_t q = s.rfind(')');
    if (c == std::string::npos) {
        // With no comma the whole parenthesis is the reason: "(No cable)" gives "No cable", and
        // with no ')' the reason runs to the end.
        const size_t end = (q == std::string::npos || q < p + 1) ? s.size() : q;
        result.first = s.substr(p + 1, end - (p + 1));
        return result;
    }
    result.first = s.substr(p + 1, c - (p + 1));
    // Skips the comma and one blank after it; a comma that is the output's last character makes
    // start one past the end.
    const size_t start = c + 2;
    // a comma that ends the output leaves no description
    if (start > s.size()) {
        return result;
    }
    const size_t end = (q == std::string::npos || q < start) ? s.size() : q;
    result.second = s.substr(start, end - start);
    return result;
}

std::optional<uint64_t> L1Parser::getStateChangeCounter(const std::string& linkStatsOutput)
{
    const size_t header = linkStatsOutput.find(kStateChangeKey);
    if (header == std::string::npos) {
        // No header means ip printed no such counter: 0, not nullopt.
        return 0;
    }
    const size_t lineEnd = linkStatsOutput.find('\n', header);
    // The figure lies on the lines after the header line; if the header is on the last line with
    // no newline, the search starts at the header itself.
    const std::string t = linkStatsOutput.substr(lineEnd == std::string::npos ? header : lineEnd + 1);
    // The figure read is the last digit run in all of that text. For "    0 0 0 0 3\n" it is the
    // 3, whose start is found by stepping back to the blank before it.
    const size_t digit = t.find_last_of("0123456789");
    if (digit == std::string::npos) {
        return std::nullopt;
    }
    const size_t blank = t.rfind(' ', digit);
    const size_t start = blank == std::string::npos ? 0 : blank + 1;
    return counterValue(t.substr(start, digit + 1 - start));
}

std::optional<uint64_t> L1Parser::getEthtoolCounter(const std::string& statsOutput, const std::string& key)
{
    const size_t at = statsOutput.find(key);
    if (at == std::string::npos) {
        // No key means no such counter in the output, read as 0.
        return 0;
    }
    // the figure opens at the first blank after the key, on whatever line that blank lies
    const size_t blank = statsOutput.find(' ', at);
    if (blank == std::string::npos) {
        return std::nullopt;
    }
    const size_t lineEnd = statsOutput.find('\n', blank);
    const size_t end = lineEnd == std::string::npos ? statsOutput.size() : lineEnd;
    // The slice begins with the blank, which scanDecimal skips: "     symbol_errors: 12\n" gives "
    // 12", read as 12. Text after the digits on that line is ignored.
    return counterValue(statsOutput.substr(blank, end - blank));
}

std::optional<uint64_t> L1Parser::getSymbolErrorCounter(const std::string& statsOutput)
{
    return getEthtoolCounter(statsOutput, kSymbolErrorKey);
}

std::optional<uint64_t> L1Parser::getCrcErrorCounter(const std::string& statsOutput)
{
    return getEthtoolCounter(statsOutput, kCrcErrorKey);
}

namespace {

// A figure that cannot be read must not pass for a counter that fell to 0: the difference to
// the previous snapshot would wrap to some 1.8e19 errors. Without a previous snapshot there is
// nothing to keep, and the port has no reading.
std::optional<uint64_t> figureOrPrevious(const std::optional<uint64_t>& figure, const VyxAggregatedEvent* previous,
                                         uint64_t VyxAggregatedEvent::*counter, const std::string& port,
                                         const char* key)
{
    if (figure) {
        return figure;
    }
    if (previous == nullptr) {
        syslog(LOG_WARNING, "Port %s: the figure of %s is not a 64-bit number, no reading yet", port.c_str(), key);
        return std::nullopt;
    }
    syslog(LOG_WARNING, "Port %s: the figure of %s is not a 64-bit number, previous value %" PRIu64 " kept",
           port.c_str(), key, previous->*counter);
    // counter selects which of the three counters of the previous snapshot is carried forward.
    return previous->*counter;
}

// A run that ended well but printed nothing the readers read tells nothing about the port.
void requireReading(ToolRun& run, bool readable, const char* failure)
{
    // Only runs that succeeded are demoted; a run that already failed keeps its own failure text.
    if (run.output && !readable) {
        run.output.reset();
        run.failure = failure;
    }
}

} // namespace

std::optional<VyxAggregatedEvent> getL1PortSnapshot(int ifIndex, const std::string& name,
                                                    const VyxAggregatedEvent* previous)
{
    // Copies a constant argument list and puts the port name last.
    auto withName = [&name](const std::vector<std::string>& args) {
        std::vector<std::string> all = args;
        all.push_back(name);
        return all;
    };
    const std::vector<std::string> linkArgs = withName(kLinkArgs);
    const std::vector<std::string> statsArgs = withName(kStatsArgs);
    const std::vector<std::string> linkStatsArgs = withName(kLinkStatsArgs);
    // All three tools run even when an earlier one failed, so that one warning names every failed
    // run.
    ToolRun link = execCommand("ethtool", linkArgs);
    // The link run must state the link either way; the other two only need to print something.
    requireReading(link, link.output && L1Parser::hasPortState(*link.output), "printed no link state");
    ToolRun stats = execCommand("ethtool", statsArgs);
    requireReading(stats, stats.output && !stats.output->empty(), "printed nothing");
    ToolRun linkStats = execCommand("ip", linkStatsArgs);
    requireReading(linkStats, linkStats.output && !linkStats.output->empty(), "printed nothing");

    std::string failed;
    const auto noteFailure = [&failed](const ToolRun& run, const char* program, const std::vector<std::string>& args) {
        if (!run.output) {
            // Each failed run adds its command line and its failure reason, separated from the
            // previous entry by ", ".
            failed += (failed.empty() ? "" : ", ") + commandLine(program, args) + " (" + run.failure + ")";
        }
    };
    noteFailure(link, "ethtool", linkArgs);
    noteFailure(stats, "ethtool", statsArgs);
    noteFailure(linkStats, "ip", linkStatsArgs);
    if (!failed.empty()) {
        syslog(LOG_WARNING, "Port %s: no reading from %s; %s", name.c_str(), failed.c_str(),
               previous != nullptr ? "its last reading is kept" : "it is left out until a reading comes");
        // With a previous snapshot, the values of the failed runs are taken from it below.
        if (previous == nullptr) {
            return std::nullopt;
        }
    }

    // Value-initialised, so the flow and ACL fields of an L1 row stay zero or null.
    VyxAggregatedEvent snapshot{};
    snapshot.type = AggEventType::L1;
    snapshot.port = static_cast<uint32_t>(ifIndex);
    if (link.output) {
        std::tie(snapshot.downReason, snapshot.downDescription) =
            L1Parser::getPortDownReasonAndDescription(*link.output);
        snapshot.portUp = L1Parser::getPortState(*link.output);
    } else {
        snapshot.downReason = previous->downReason;
        snapshot.downDescription = previous->downDescription;
        snapshot.portUp = previous->portUp;
    }
    std::optional<uint64_t> stateChanges;
    std::optional<uint64_t> symbolErrors;
    std::optional<uint64_t> fcsErrors;
    if (linkStats.output) {
        stateChanges = figureOrPrevious(L1Parser::getStateChangeCounter(*linkStats.output), previous,
                                        &VyxAggregatedEvent::stateChangeCount, name, kStateChangeKey);
    } else {
        // As above, previous is non-null here.
        stateChanges = previous->stateChangeCount;
    }
    if (stats.output) {
        symbolErrors = figureOrPrevious(L1Parser::getSymbolErrorCounter(*stats.output), previous,
                                        &VyxAggregatedEvent::symbolErrorCount, name, kSymbolErrorKey);
        fcsErrors = figureOrPrevious(L1Parser::getCrcErrorCounter(*stats.output), previous,
                                     &VyxAggregatedEvent::fcsErrorCount, name, kCrcErrorKey);
    } else {
        symbolErrors = previous->symbolErrorCount;
        fcsErrors = previous->fcsErrorCount;
    }
    // A counter can be empty only when its figure was unreadable and there was no previous
    // snapshot.
    if (!stateChanges || !symbolErrors || !fcsErrors) {
        return std::nullopt;
    }
    snapshot.stateChangeCount = *stateChanges;
    snapshot.symbolErrorCount = *symbolErrors;
    snapshot.fcsErrorCount = *fcsErrors;
    return snapshot;
}
