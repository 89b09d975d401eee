// The readers of ethtool's and ip's output, each given the whole input as the tool's output,
// against the reading rules of the L1 aggregation written out once more, step by step.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "fuzz_check.h"
#include "vyxl1.h"

namespace {

using vyx::fuzz::printable;

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What a counter's number text reads as, when the text leaves no doubt: white space, decimal
// digits, white space give the figure, or nothing when it is beyond 64 bits; a text without
// any digit gives nothing. Signs and other characters around the digits are not judged.
bool plainFigure(const std::string& text, std::optional<uint64_t>& value)
{
    size_t i = 0;
    while (i < text.size() && isWhite(text[i])) {
        ++i;
    }
    if (i == text.size()) {
        value.reset();
        return true;
    }
    const size_t first = i;
    unsigned __int128 figure = 0;
    bool beyond = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        figure = figure * 10 + static_cast<unsigned>(text[i] - '0');
        if (figure > UINT64_MAX) {
            beyond = true;
            figure = 0;
        }
        ++i;
    }
    if (i == first) {
        return false;
    }
    while (i < text.size() && isWhite(text[i])) {
        ++i;
    }
    if (i != text.size()) {
        return false;
    }
    if (beyond) {
        value.reset();
    } else {
        value = static_cast<uint64_t>(figure);
    }
    return true;
}

// "Link detected: no", then the first "(" and the first "," after it up to the last ")".
// Returns false where the reading is left open (a comma that ends the output).
bool expectedDownReason(const std::string& out, std::pair<std::string, std::string>& expected)
{
    expected = {"N/A", "N/A"};
    const size_t down = out.find("Link detected: no");
    if (down == std::string::npos) {
        return true;
    }
    const std::string s = out.substr(down);
    const size_t p = s.find('(');
    if (p == std::string::npos) {
        return true;
    }
    const size_t c = s.find(',', p);
    const size_t q = s.rfind(')');
    if (c == std::string::npos) {
        const size_t end = (q == std::string::npos || q < p + 1) ? s.size() : q;
        expected.first = s.substr(p + 1, end - (p + 1));
        return true;
    }
    if (c + 1 == s.size()) {
        return false;
    }
    expected.first = s.substr(p + 1, c - (p + 1));
    const size_t start = c + 2;
    const size_t end = (q == std::string::npos || q < start) ? s.size() : q;
    expected.second = s.substr(start, end - start);
    return true;
}

// The number text of the state-change counter: the last figure after the "transns" line;
// without a digit there, no figure at all.
bool stateChangeText(const std::string& out, bool& absent, std::string& text)
{
    absent = false;
    const size_t header = out.find("transns");
    if (header == std::string::npos) {
        absent = true;
        return true;
    }
    const size_t lineEnd = out.find('\n', header);
    const std::string t = out.substr(lineEnd == std::string::npos ? header : lineEnd + 1);
    size_t digit = std::string::npos;
    for (size_t i = t.size(); i > 0; --i) {
        if (t[i - 1] >= '0' && t[i - 1] <= '9') {
            digit = i - 1;
            break;
        }
    }
    if (digit == std::string::npos) {
        text.clear();
        return true;
    }
    size_t start = 0;
    for (size_t i = digit; i > 0; --i) {
        if (t[i - 1] == ' ') {
            start = i;
            break;
        }
    }
    text = t.substr(start, digit + 1 - start);
    return true;
}

// The number text of an ethtool counter: from the first blank after the key to the line's end;
// without a blank after the key, no figure at all.
bool ethtoolText(const std::string& out, const std::string& key, bool& absent, std::string& text)
{
    absent = false;
    const size_t at = out.find(key);
    if (at == std::string::npos) {
        absent = true;
        return true;
    }
    const size_t blank = out.find(' ', at);
    if (blank == std::string::npos) {
        text.clear();
        return true;
    }
    const size_t lineEnd = out.find('\n', blank);
    text = out.substr(blank, (lineEnd == std::string::npos ? out.size() : lineEnd) - blank);
    return true;
}

std::string shown(const std::optional<uint64_t>& figure)
{
    return figure ? std::to_string(*figure) : "no figure";
}

void checkCounter(const char* name, const std::optional<uint64_t>& got, bool known, bool absent,
                  const std::string& text, const std::string& out)
{
    if (!known) {
        return;
    }
    std::optional<uint64_t> expected = 0;
    if (!absent && !plainFigure(text, expected)) {
        return;
    }
    VYX_FUZZ_CHECK(got == expected, name << " read " << shown(got) << ", expected " << shown(expected)
                                         << " from the number text " << printable(text) << " of " << printable(out));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string out(reinterpret_cast<const char*>(data), size);

    const bool up = L1Parser::getPortState(out);
    VYX_FUZZ_CHECK(up == (out.find("Link detected: yes") != std::string::npos),
                   "getPortState gave " << up << " for " << printable(out));

    std::pair<std::string, std::string> expected;
    if (expectedDownReason(out, expected)) {
        const std::pair<std::string, std::string> got = L1Parser::getPortDownReasonAndDescription(out);
        VYX_FUZZ_CHECK(got == expected, "down reason " << printable(got.first) << " / " << printable(got.second)
                                                       << ", expected " << printable(expected.first) << " / "
                                                       << printable(expected.second) << " for " << printable(out));
    } else {
        L1Parser::getPortDownReasonAndDescription(out);
    }

    bool absent = false;
    std::string text;
    bool known = stateChangeText(out, absent, text);
    checkCounter("getStateChangeCounter", L1Parser::getStateChangeCounter(out), known, absent, text, out);

    known = ethtoolText(out, "symbol_errors:", absent, text);
    checkCounter("getSymbolErrorCounter", L1Parser::getSymbolErrorCounter(out), known, absent, text, out);

    known = ethtoolText(out, "a_frame_check_sequence_errors:", absent, text);
    checkCounter("getCrcErrorCounter", L1Parser::getCrcErrorCounter(out), known, absent, text, out);
    return 0;
}
