/*
 * Builds cell texts without per-character allocation. Numbers, MAC, IPv4 and IPv6 addresses are
 * written into caller buffers. Address and port are joined with an optional service name, and drop
 * reasons are joined. Wrapping splits text into runs and single delimiter bytes, and breaks the
 * line before the next piece once a line's length has reached the width. After a break, or at the
 * start, lone white-space delimiters are dropped. Lines can therefore run past the width by the
 * rest of the piece that reached it.
 */
#include "vyxcelltext.h"

#include <cstring>

#include "vyxtable.h"

namespace {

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
    // Indexed by unsigned char, so bytes above 0x7f do not index below the array.
    bool member[256] = {};
};

const DelimiterSet kCellDelimiterSet(kCellDelimiters, std::strlen(kCellDelimiters));

// True when wrapping gives the text back unchanged: no line can reach the width while a token
// is still to come, and there is no white space at the start to drop. Most cells are like that.
bool fitsUnwrapped(const char* text, size_t length, const DelimiterSet& delimiters, size_t width)
{
    if (length == 0) {
        // Wrapping empty text at width 0 yields "\n", so that case must not be reported as
        // unchanged.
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
            // A line feed inside a token restarts the line count from that line feed.
            running = tokenLength - static_cast<size_t>(static_cast<const char*>(lineFeed) - token);
        }
    };
    auto handleToken = [&](const char* token, size_t tokenLength) {
        if (!skipping) {
            // Trace for wrapText("ab cd ef", " ", 4): "ab", " " and "cd" bring running to 5. The
            // next " " then breaks the line and is dropped, and "ef" starts a new line: "ab
            // cd\nef".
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
        // The last piece may be empty, after a final delimiter; after a full line it still adds
        // the pending line break.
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

const char kHexDigits[] = "0123456789abcdef";

// Lower-case digits without leading zeros, and no NUL: the address texts go on behind them.
char* appendHex(char* out, unsigned value)
{
    // Skips leading zero nibbles from the top; 0 still gives one digit "0", and 0x1a0 gives "1a0".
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

} // namespace

void wrapCell(std::string& cell, std::string& text, size_t width)
{
    if (fitsUnwrapped(text.data(), text.size(), kCellDelimiterSet, width)) {
        // The swap hands text's buffer to cell, so text afterwards holds cell's old contents;
        // callers must reset it before reuse.
        cell.swap(text);
        return;
    }
    cell.clear();
    appendWrapped(cell, text.data(), text.size(), kCellDelimiterSet, width);
}

size_t formatUnsigned(char* out, uint64_t value)
{
    // Twenty digits hold the largest uint64_t; out needs room for the digits and a NUL.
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
        // Negating in unsigned arithmetic gives INT64_MIN its magnitude 9223372036854775808
        // without signed overflow.
        return 1 + formatUnsigned(out + 1, 0 - static_cast<uint64_t>(value));
    }
    return formatUnsigned(out, static_cast<uint64_t>(value));
}

void formatMac(char* out, const uint8_t* bytes)
{
    // out needs 18 bytes: six two-digit groups, five colons and the NUL.
    for (size_t i = 0; i < 6; ++i) {
        out[i * 3] = kHexDigits[bytes[i] >> 4];
        out[i * 3 + 1] = kHexDigits[bytes[i] & 0xf];
        out[i * 3 + 2] = i == 5 ? '\0' : ':';
    }
}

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
    // The extra pass at i == 8 closes a run reaching the last group; the strict ">" keeps the
    // first of equal runs.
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
    // A run ending at group 8 needs the second colon here, e.g. "1::".
    if (bestBase != -1 && bestBase + bestLength == 8) {
        *p++ = ':';
    }
    *p = '\0';
    return static_cast<size_t>(p - out);
}

void joinIpPort(std::string& text, NetDBIf& netDb, const char* address, size_t length, int port,
                const std::string* protocolName, std::string& service)
{
    text.clear();
    // A port of -1 leaves the address alone, with no brackets or port.
    if (port == -1) {
        text.append(address, length);
        return;
    }
    // An address with a colon is taken as IPv6 and bracketed: "fe80::1" and 443 give
    // "[fe80::1]:443", plus " (name)" when getServiceName succeeds.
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

void buildDropReason(std::string& cell, std::string& joined, const char* description, const char* action)
{
    joined.assign(description);
    // A not-available action is left out, so the cell holds the description alone.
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

const char* nameOrHex(bool named, const std::string& name, char* hex, unsigned value)
{
    if (named) {
        return name.c_str();
    }
    formatHex(hex, value);
    return hex;
}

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
    // The protocol is looked up only when a port is present, since only then can a service be
    // named.
    const bool named = port != -1 && netDb.getIpProtocolName(protocolName, ipProtocol);
    std::string text;
    std::string service;
    joinIpPort(text, netDb, address.data(), address.size(), port, named ? &protocolName : nullptr, service);
    std::string cell;
    wrapCell(cell, text, kIpPortWidth);
    return cell;
}
