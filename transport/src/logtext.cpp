/*
 * Turns arbitrary bytes into one bounded, escaped log fragment, scanning at most the first 256 of
 * them.
 */
#include "logtext.h"

#include <cstddef>

namespace {

// Enough to tell a request, too little to flood the log.
constexpr size_t shownBytes = 256;

} // namespace

std::string bytesForLog(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    const std::string_view shown = bytes.substr(0, shownBytes);
    std::string text;
    text.reserve(shown.size() + 32);
    for (const char c : shown) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7e && byte != '\\') {
            text += c;
        } else {
            text += "\\x";
            // High nibble first: a line feed, 0x0a, becomes \x0a.
            text += digits[byte >> 4];
            text += digits[byte & 0xf];
        }
    }
    // A 300-byte input shows 256 bytes and ends " ... (300 bytes)"; exactly 256 bytes gets no
    // suffix.
    if (bytes.size() > shown.size()) {
        text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    }
    return text;
}
