#include "vyxtable.h"

#include <sys/mman.h>
#include <syslog.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <initializer_list>
#include <new>
#include <unordered_map>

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
// to the left, and the table would be shown cut as if it were whole. A write that used up the
// reserve for libfort's growth ends the table as well: the next growth could not be caught.
void writeCell(fort::char_table& table, const char* text)
{
    if (!table.write(text) || !vyxFortGrowthGuarded()) {
        throw std::bad_alloc();
    }
}

void writeCell(fort::char_table& table, const std::string& text)
{
    writeCell(table, text.c_str());
}

void endRow(fort::char_table& table)
{
    table << fort::endr;
}

// Lines of a text, the empty one after a last line feed included, as libfort splits a cell.
size_t lineCount(const char* text)
{
    size_t lines = 1;
    for (const char* c = text; *c != '\0'; ++c) {
        lines += *c == '\n' ? 1 : 0;
    }
    return lines;
}

// Creating the table itself is the member initialiser's job (it throws std::bad_alloc). libfort
// reports a setting it could not store by its result; such a table would be drawn unlike the
// others, so it counts as the memory failure it is.
void buildFrame(fort::char_table& table, std::initializer_list<const char*> titles)
{
    if (!table.set_border_style(FT_SIMPLE_STYLE) || !table.set_cell_text_align(fort::text_align::left) ||
        !table.set_cell_left_padding(0) || !table.set_cell_right_padding(1)) {
        throw std::bad_alloc();
    }
    table << fort::header;
    size_t titleLines = 1;
    for (const char* title : titles) {
        writeCell(table, title);
        titleLines = std::max(titleLines, lineCount(title));
    }
    table << fort::endr << fort::separator;
    // libfort's manipulators drop their results, and the rule under the titles needs memory of
    // its own: the frame is rendered once to see it whole.
    const char* frame = table.c_str();
    if (frame == nullptr || lineCount(frame) != titleLines + 2 || !vyxFortGrowthGuarded()) {
        throw std::bad_alloc();
    }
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

// The table's own text, without a copy.
bool renderedView(const fort::char_table& table, std::string_view& text)
{
    const char* rendered = nullptr;
    try {
        rendered = table.c_str();
    } catch (const std::exception&) {
        // reported below like a missing text
    }
    if (rendered == nullptr) {
        syslog(LOG_WARNING, "to_string threw an exception");
        return false;
    }
    text = rendered;
    return true;
}

// The text is copied once, straight from the table's own rendering into out.
bool appendRendered(const fort::char_table& table, std::string& out)
{
    std::string_view text;
    if (!renderedView(table, text)) {
        return false;
    }
    reserveForText(out, out.size() + text.size());
    out.append(text.data(), text.size());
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

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isSingleSpace(const char* token, size_t length)
{
    return length == 1 && isWhite(token[0]);
}

// The bytes that break a cell's text, looked up in a table rather than searched per character.
class DelimiterSet {
public:
    DelimiterSet(const char* chars, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            member[static_cast<unsigned char>(chars[i])] = true;
        }
    }

    bool contains(char c) const { return member[static_cast<unsigned char>(c)]; }

private:
    bool member[256] = {};
};

const DelimiterSet kCellDelimiterSet(kCellDelimiters, std::strlen(kCellDelimiters));

// True when wrapping gives the text back unchanged: no line can reach the width while a token
// is still to come, and there is no white space at the start to drop. Most cells are like that.
bool fitsUnwrapped(const char* text, size_t length, const DelimiterSet& delimiters, size_t width)
{
    if (length == 0) {
        return width > 0;
    }
    if (isWhite(text[0])) {
        return false;
    }
    if (length < width) {
        return true;
    }
    // only an empty last token, behind a final delimiter, could still follow a full line
    return length == width && !delimiters.contains(text[length - 1]);
}

void appendWrapped(std::string& result, const char* text, size_t length, const DelimiterSet& delimiters,
                   size_t width)
{
    if (fitsUnwrapped(text, length, delimiters, width)) {
        result.append(text, length);
        return;
    }
    size_t running = 0;
    bool skipping = false;

    auto writeToken = [&](const char* token, size_t tokenLength) {
        result.append(token, tokenLength);
        const void* lineFeed = std::memchr(token, '\n', tokenLength);
        if (lineFeed == nullptr) {
            running += tokenLength;
        } else {
            running = tokenLength - static_cast<size_t>(static_cast<const char*>(lineFeed) - token);
        }
    };
    auto handleToken = [&](const char* token, size_t tokenLength) {
        if (!skipping) {
            if (running >= width) {
                result += '\n';
                skipping = true;
            } else if (running == 0) {
                skipping = true;
            } else {
                writeToken(token, tokenLength);
                return;
            }
        }
        if (isSingleSpace(token, tokenLength)) {
            return;
        }
        skipping = false;
        running = 0;
        writeToken(token, tokenLength);
    };

    size_t pos = 0;
    for (;;) {
        size_t next = pos;
        while (next < length && !delimiters.contains(text[next])) {
            ++next;
        }
        if (next == length) {
            handleToken(text + pos, length - pos);
            break;
        }
        if (next > pos) {
            handleToken(text + pos, next - pos);
        }
        handleToken(text + next, 1);
        pos = next + 1;
    }
}

// cell becomes the wrapped text; text is left with any content, as scratch for the next cell.
void wrapCell(std::string& cell, std::string& text, size_t width)
{
    if (fitsUnwrapped(text.data(), text.size(), kCellDelimiterSet, width)) {
        cell.swap(text);
        return;
    }
    cell.clear();
    appendWrapped(cell, text.data(), text.size(), kCellDelimiterSet, width);
}

// Room for any number's text below, its sign and the closing NUL.
const size_t kNumberSize = 24;

// Every writer below puts a NUL-terminated text at out and returns its length.
size_t formatUnsigned(char* out, uint64_t value)
{
    char digits[20];
    char* first = digits + sizeof(digits);
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    const size_t length = static_cast<size_t>(digits + sizeof(digits) - first);
    std::memcpy(out, first, length);
    out[length] = '\0';
    return length;
}

size_t formatSigned(char* out, int64_t value)
{
    if (value < 0) {
        out[0] = '-';
        return 1 + formatUnsigned(out + 1, 0 - static_cast<uint64_t>(value));
    }
    return formatUnsigned(out, static_cast<uint64_t>(value));
}

const char kHexDigits[] = "0123456789abcdef";

// Lower-case digits without leading zeros, and no NUL: the address texts go on behind them.
char* appendHex(char* out, unsigned value)
{
    int shift = 28;
    while (shift > 0 && (value >> shift) == 0) {
        shift -= 4;
    }
    for (; shift >= 0; shift -= 4) {
        *out++ = kHexDigits[(value >> shift) & 0xf];
    }
    return out;
}

// "0x" and lower-case hexadecimal.
size_t formatHex(char* out, unsigned value)
{
    out[0] = '0';
    out[1] = 'x';
    char* end = appendHex(out + 2, value);
    *end = '\0';
    return static_cast<size_t>(end - out);
}

const size_t kMacSize = 18;

void formatMac(char* out, const uint8_t* bytes)
{
    for (size_t i = 0; i < 6; ++i) {
        out[i * 3] = kHexDigits[bytes[i] >> 4];
        out[i * 3 + 1] = kHexDigits[bytes[i] & 0xf];
        out[i * 3 + 2] = i == 5 ? '\0' : ':';
    }
}

// Big enough for the longest IPv6 text, as INET6_ADDRSTRLEN.
const size_t kAddressSize = 48;

// Dotted decimal, as inet_ntop writes it.
size_t formatIPv4(char* out, const uint8_t* bytes)
{
    char* p = out;
    for (size_t i = 0; i < 4; ++i) {
        const unsigned byte = bytes[i];
        if (byte >= 100) {
            *p++ = static_cast<char>('0' + byte / 100);
        }
        if (byte >= 10) {
            *p++ = static_cast<char>('0' + byte / 10 % 10);
        }
        *p++ = static_cast<char>('0' + byte % 10);
        *p++ = i == 3 ? '\0' : '.';
    }
    return static_cast<size_t>(p - out - 1);
}

// The text inet_ntop writes (RFC 5952): the first longest run of two or more zero groups
// becomes "::", and an address whose first 96 bits are zero, or that is IPv4-mapped, ends in
// dotted decimal.
size_t formatIPv6(char* out, const uint8_t* bytes)
{
    unsigned groups[8];
    for (size_t i = 0; i < 8; ++i) {
        groups[i] = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    }
    int bestBase = -1;
    int bestLength = 0;
    int runBase = -1;
    int runLength = 0;
    for (int i = 0; i <= 8; ++i) {
        if (i < 8 && groups[i] == 0) {
            if (runBase == -1) {
                runBase = i;
                runLength = 0;
            }
            ++runLength;
        } else if (runBase != -1) {
            if (runLength > bestLength) {
                bestBase = runBase;
                bestLength = runLength;
            }
            runBase = -1;
        }
    }
    if (bestLength < 2) {
        bestBase = -1;
    }

    char* p = out;
    for (int i = 0; i < 8; ++i) {
        if (bestBase != -1 && i >= bestBase && i < bestBase + bestLength) {
            if (i == bestBase) {
                *p++ = ':';
            }
            continue;
        }
        if (i != 0) {
            *p++ = ':';
        }
        if (i == 6 && bestBase == 0 && (bestLength == 6 || (bestLength == 5 && groups[5] == 0xffff))) {
            return static_cast<size_t>(p - out) + formatIPv4(p, bytes + 12);
        }
        p = appendHex(p, groups[i]);
    }
    if (bestBase != -1 && bestBase + bestLength == 8) {
        *p++ = ':';
    }
    *p = '\0';
    return static_cast<size_t>(p - out);
}

uint16_t readBigEndian16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// The Src or Dst IP:Port text before wrapping; protocolName is null when the protocol has no name.
void joinIpPort(std::string& text, NetDBIf& netDb, const char* address, size_t length, int port,
                const std::string* protocolName, std::string& service)
{
    text.clear();
    if (port == -1) {
        text.append(address, length);
        return;
    }
    const bool bracketed = std::memchr(address, ':', length) != nullptr;
    if (bracketed) {
        text += '[';
    }
    text.append(address, length);
    if (bracketed) {
        text += ']';
    }
    text += ':';
    char digits[kNumberSize];
    text.append(digits, formatSigned(digits, port));
    if (protocolName != nullptr && netDb.getServiceName(service, static_cast<uint16_t>(port), *protocolName)) {
        text += " (";
        text += service;
        text += ')';
    }
}

// The Drop reason cell of a description that is neither null nor "N/A"; an action that is null
// or "N/A" leaves the description alone. joined is scratch.
void buildDropReason(std::string& cell, std::string& joined, const char* description, const char* action)
{
    joined.assign(description);
    if (action != nullptr && std::strcmp(action, kNotAvailable) != 0) {
        joined += " - ";
        joined += action;
    }
    wrapCell(cell, joined, kReasonWidth);
}

bool isNotAvailable(const char* text)
{
    return text == nullptr || std::strcmp(text, kNotAvailable) == 0;
}

// A name when the lookup knows one, else the hexadecimal text in hex.
const char* nameOrHex(bool named, const std::string& name, char* hex, unsigned value)
{
    if (named) {
        return name.c_str();
    }
    formatHex(hex, value);
    return hex;
}

struct VyxBufferTableEntry {
    int index = 0;
    std::string tcId = kNotAvailable;
    std::string tcUsage = kNotAvailable;
    std::string latency = kNotAvailable;
    std::string tcWatermark = kNotAvailable;
    std::string latencyWatermark = kNotAvailable;
};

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

const uint32_t kSaturatedOccupancy = 0xFFFF;
const uint32_t kSaturatedLatency = 0xFFFFFF;
const uint32_t kLatencyDropReasonId = 506;
const uint32_t kRawEventKind = 0;
const uint32_t kAggregatedEventKind = 1;

} // namespace

// ---- what the rows of one table share

class VyxCellMemo {
public:
    // Room for the Timestamp cell.
    static constexpr size_t kTimestampSize = 64;

    // The Timestamp cell, written at out; empty when gmtime cannot convert the seconds. Drops come
    // many to a second, so each second is converted once while it stays in its slot.
    const char* timestamp(const timespec& when, char* out)
    {
        Second& slot = seconds[static_cast<uint64_t>(when.tv_sec) % kSeconds];
        if (!slot.filled || slot.second != when.tv_sec) {
            slot.second = when.tv_sec;
            slot.filled = true;
            struct tm broken {};
            const time_t value = when.tv_sec;
            slot.converted = gmtime_r(&value, &broken) != nullptr;
            slot.length = slot.converted ? std::strftime(slot.text, sizeof(slot.text), "%y/%m/%d %T", &broken) : 0;
        }
        if (!slot.converted) {
            out[0] = '\0';
            return out;
        }
        std::memcpy(out, slot.text, slot.length);
        char* millis = out + slot.length;
        if (when.tv_nsec >= 0 && when.tv_nsec < 1000000000L) {
            const unsigned ms = static_cast<unsigned>(when.tv_nsec / 1000000);
            millis[0] = '.';
            millis[1] = static_cast<char>('0' + ms / 100);
            millis[2] = static_cast<char>('0' + ms / 10 % 10);
            millis[3] = static_cast<char>('0' + ms % 10);
            millis[4] = '\0';
        } else {
            // no library gives such a figure, but its text stays what printf makes of it
            std::snprintf(millis, kTimestampSize - slot.length, ".%03ld", static_cast<long>(when.tv_nsec / 1000000));
        }
        return out;
    }

    // formatDropReason's text. A table shows few distinct reasons on many rows: each is joined and
    // wrapped once, and the text stays in place while the table lives.
    const std::string& dropReason(const char* description, const char* action)
    {
        if (isNotAvailable(description)) {
            return notAvailable;
        }
        if (isNotAvailable(action)) {
            action = nullptr;
        }
        if (lastReason < reasons.size() && reasons[lastReason].matches(description, action)) {
            return reasons[lastReason].cell;
        }
        const uint64_t hash = reasonHash(description, action);
        const auto head = reasonsByHash.find(hash);
        const size_t first = head == reasonsByHash.end() ? kNoReason : head->second;
        for (size_t i = first; i != kNoReason; i = reasons[i].next) {
            if (reasons[i].matches(description, action)) {
                lastReason = i;
                return reasons[i].cell;
            }
        }
        if (reasons.size() >= kMaxReasons) {
            buildDropReason(unremembered, joined, description, action);
            return unremembered;
        }
        // built whole before it is kept: a failure on the way leaves nothing half remembered
        Reason reason;
        buildDropReason(reason.cell, joined, description, action);
        reason.description = description;
        reason.hasAction = action != nullptr;
        reason.action = action != nullptr ? action : "";
        reason.next = first;
        reasons.push_back(std::move(reason));
        reasonsByHash[hash] = reasons.size() - 1;
        lastReason = reasons.size() - 1;
        return reasons.back().cell;
    }

    // Texts that the row builders reuse, so that their capacity stays from row to row.
    std::string scratch;
    std::string service;
    std::string protocolName;

private:
    struct Second {
        time_t second = 0;
        bool filled = false;
        bool converted = false;
        size_t length = 0;
        char text[30];
    };

    struct Reason {
        std::string description;
        bool hasAction = false;
        std::string action;
        std::string cell;
        size_t next = kNoReason;

        bool matches(const char* otherDescription, const char* otherAction) const
        {
            return description == otherDescription && hasAction == (otherAction != nullptr) &&
                   (otherAction == nullptr || action == otherAction);
        }
    };

    static constexpr size_t kSeconds = 64;
    static constexpr size_t kNoReason = SIZE_MAX;
    // A feed of ever new texts must not grow the table's memory twice over.
    static constexpr size_t kMaxReasons = 4096;

    static uint64_t reasonHash(const char* description, const char* action)
    {
        uint64_t hash = 14695981039346656037ULL;
        auto mix = [&hash](const char* text) {
            for (; *text != '\0'; ++text) {
                hash = (hash ^ static_cast<unsigned char>(*text)) * 1099511628211ULL;
            }
        };
        mix(description);
        hash = (hash ^ (action != nullptr ? 0x100u : 0x200u)) * 1099511628211ULL;
        if (action != nullptr) {
            mix(action);
        }
        return hash;
    }

    Second seconds[kSeconds];
    // a deque keeps every cell text in place while reasons are added
    std::deque<Reason> reasons;
    std::unordered_map<uint64_t, size_t> reasonsByHash;
    size_t lastReason = kNoReason;
    std::string joined;
    std::string unremembered;
    const std::string notAvailable = kNotAvailable;
};

// ---- cell helpers

std::string formatEthType(NetDBIf& netDb, uint16_t ethType)
{
    std::string name;
    char hex[kNumberSize];
    return nameOrHex(netDb.getEthProtocolName(name, ethType), name, hex, ethType);
}

std::string formatIpProtocol(NetDBIf& netDb, uint16_t ipProtocol)
{
    std::string name;
    char hex[kNumberSize];
    return nameOrHex(netDb.getIpProtocolName(name, ipProtocol), name, hex, ipProtocol);
}

std::string wrapText(const std::string& text, const std::string& delimiters, size_t width)
{
    std::string result;
    appendWrapped(result, text.data(), text.size(), DelimiterSet(delimiters.data(), delimiters.size()), width);
    return result;
}

std::string formatDropReason(const char* description, const char* recommendedAction)
{
    if (isNotAvailable(description)) {
        return kNotAvailable;
    }
    std::string cell;
    std::string joined;
    buildDropReason(cell, joined, description, recommendedAction);
    return cell;
}

std::string formatIpPort(NetDBIf& netDb, const std::string& address, int port, uint16_t ipProtocol)
{
    std::string protocolName;
    const bool named = port != -1 && netDb.getIpProtocolName(protocolName, ipProtocol);
    std::string text;
    std::string service;
    joinIpPort(text, netDb, address.data(), address.size(), port, named ? &protocolName : nullptr, service);
    std::string cell;
    wrapCell(cell, text, kIpPortWidth);
    return cell;
}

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

// ---- raw-event table

namespace {

enum RawColumn {
    kIndexColumn,
    kTimestampColumn,
    kIngressPortColumn,
    kEgressPortColumn,
    kVlanColumn,
    kSrcMacColumn,
    kDstMacColumn,
    kEthTypeColumn,
    kSrcIpPortColumn,
    kDstIpPortColumn,
    kIpProtocolColumn,
    kDropGroupColumn,
    kSeverityColumn,
    kDropReasonColumn,
};

} // namespace

// Every text a raw row's cells point at. Fixed-size texts live in arrays, the others in strings
// that keep their capacity from row to row.
struct VyxRawRowCells::Texts {
    VyxCellMemo memo;
    char index[kNumberSize];
    char timestamp[VyxCellMemo::kTimestampSize];
    char vlan[kNumberSize];
    char srcMac[kMacSize];
    char dstMac[kMacSize];
    char ethTypeHex[kNumberSize];
    char protocolHex[kNumberSize];
    char srcIp[kAddressSize];
    char dstIp[kAddressSize];
    std::string ingressPort;
    std::string egressPort;
    std::string ethTypeName;
    std::string srcIpPort;
    std::string dstIpPort;
    std::string dropGroup;
    std::string severity;
};

VyxRawRowCells::VyxRawRowCells(NetDBIf& netDb, InterfaceNameCacheIf& ifNameCache)
    : netDb(netDb), ifNameCache(ifNameCache), texts(std::make_unique<Texts>())
{
}

VyxRawRowCells::~VyxRawRowCells() = default;

void VyxRawRowCells::extract(const VyxRawEvent& event, int index)
{
    Texts& t = *texts;
    for (const char*& cell : cells) {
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
    if (event.dropGroup == VYX_DROP_REASON_GROUP_BUFFER_E) {
        t.egressPort = ifNameCache.tryGetIfName(static_cast<int>(event.egressPort));
        cells[kEgressPortColumn] = t.egressPort.c_str();
    }
    // Fewer bytes than an Ethernet header are not decoded.
    if (event.packet.size() >= 14) {
        decodePacket(event.packet);
    }
}

// Fills the packet cells from the Ethernet, first 802.1Q tag, IP and TCP/UDP headers.
void VyxRawRowCells::decodePacket(const std::vector<uint8_t>& packet)
{
    Texts& t = *texts;
    timespec zero{};
    pcpp::RawPacket rawPacket(packet.data(), static_cast<int>(packet.size()), zero, false,
                              pcpp::LINKTYPE_ETHERNET);
    pcpp::Packet parsed(&rawPacket);

    pcpp::EthLayer* eth = parsed.getLayerOfType<pcpp::EthLayer>();
    if (eth == nullptr) {
        return;
    }
    const uint8_t* ethHeader = eth->getData();
    formatMac(t.srcMac, ethHeader + 6);
    cells[kSrcMacColumn] = t.srcMac;
    formatMac(t.dstMac, ethHeader);
    cells[kDstMacColumn] = t.dstMac;
    const uint16_t ethType = readBigEndian16(ethHeader + 12);
    cells[kEthTypeColumn] = nameOrHex(netDb.getEthProtocolName(t.ethTypeName, ethType), t.ethTypeName, t.ethTypeHex,
                                      ethType);

    pcpp::Layer* next = eth->getNextLayer();
    if (next == nullptr) {
        return;
    }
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

    int srcPort = -1;
    int dstPort = -1;
    pcpp::Layer* transport = next->getNextLayer();
    if (transport != nullptr &&
        (dynamic_cast<pcpp::TcpLayer*>(transport) != nullptr || dynamic_cast<pcpp::UdpLayer*>(transport) != nullptr)) {
        const uint8_t* header = transport->getData();
        srcPort = readBigEndian16(header);
        dstPort = readBigEndian16(header + 2);
    }
    const std::string* name = named ? &protocolName : nullptr;
    joinIpPort(t.memo.scratch, netDb, t.srcIp, srcLength, srcPort, name, t.memo.service);
    wrapCell(t.srcIpPort, t.memo.scratch, kIpPortWidth);
    cells[kSrcIpPortColumn] = t.srcIpPort.c_str();
    joinIpPort(t.memo.scratch, netDb, t.dstIp, dstLength, dstPort, name, t.memo.service);
    wrapCell(t.dstIpPort, t.memo.scratch, kIpPortWidth);
    cells[kDstIpPortColumn] = t.dstIpPort.c_str();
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
    ++rowCounter;
    const int index = static_cast<int>(rowCounter);
    // all cells are built before the first is written: a cell that cannot be built leaves no
    // part of a row behind
    rowCells.extract(event, index);
    for (size_t column = 0; column < VyxRawRowCells::kColumns; ++column) {
        writeCell(table, rowCells.cell(column));
    }
    endRow(table);
    return index;
}

// ---- aggregated-event table

namespace {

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
    const std::string& dropReason = memo.dropReason(event.reason.description, event.reason.recommendedAction);
    char count[kNumberSize];
    formatUnsigned(count, event.count);
    char srcMac[kMacSize];
    formatMac(srcMac, event.smac);
    char dstMac[kMacSize];
    formatMac(dstMac, event.dmac);
    std::string ethTypeName;
    char ethTypeHex[kNumberSize];
    const char* ethType = nameOrHex(netDb.getEthProtocolName(ethTypeName, event.ethType), ethTypeName, ethTypeHex,
                                    event.ethType);
    char vlanText[kNumberSize];
    const char* vlan = kNotAvailable;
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
    if (!event.noIpInfo) {
        const bool named = netDb.getIpProtocolName(memo.protocolName, event.ipProto);
        ipProtocol = nameOrHex(named, memo.protocolName, protocolHex, event.ipProto);
        const std::string* name = named ? &memo.protocolName : nullptr;
        if (event.srcIp != nullptr) {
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
    if (l1Layout) {
        appendL1AggRow(event, ifNameCache, l1Rows, table, *cellMemo);
        return static_cast<int>(l1Rows);
    }
    appendBasicAggRow(event, ifNameCache, netDb, packetRows, table, *cellMemo);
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

bool VyxAclRuleTableFormatter::renderedText(std::string_view& text) const
{
    return renderedView(table, text);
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
