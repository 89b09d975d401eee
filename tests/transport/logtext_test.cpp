/*
 * Checks that bytesForLog writes any byte string as a single log line. Printable ASCII from blank
 * to tilde stays as it is. Control bytes, DEL, bytes from 0x80 up and the backslash itself become
 * lowercase \xNN. Input longer than 256 bytes is cut after its first 256 bytes, and the whole size
 * is appended. Each row pairs the bytes with the expected text and a reason shown on failure.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logtext.h"
#include "test_files.h"

namespace {

// The input for the failure message, as hex, for its bytes are the point.
std::string inputHex(const std::string& bytes) {
    const std::string hex = vyx::test::toHex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // Keeps the first 80 hex characters (40 bytes) and adds the byte count, so the 106496-byte row
    // cannot flood the failure output.
    return hex.size() > 80 ? hex.substr(0, 80) + "... (" + std::to_string(bytes.size()) + " bytes)" : hex;
}

TEST(BytesForLog, ControlHighAndBackslashBytesAreWrittenAsHexAndLongTextIsCut) {
    struct Row {
        const char* reason;
        std::string bytes;
        std::string logged;
    };
    const std::vector<Row> rows = {
        {"a printable request stays as it is", "request=pull channel=l2 type=raw", "request=pull channel=l2 type=raw"},
        {"the printable edges, blank and tilde", " ~", " ~"},
        {"nothing", "", ""},
        {"a line feed cannot start a forged line", "x\nJan  1 vyxd: forged", "x\\x0aJan  1 vyxd: forged"},
        {"carriage return and tab", "\r\t", "\\x0d\\x09"},
        {"a terminal escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"a NUL does not end the text", std::string("a\0b", 3), "a\\x00b"},
        {"a backslash is escaped, so an escape cannot be forged", "\\x0a", "\\x5cx0a"},
        {"DEL", "\x7f", "\\x7f"},
        {"high bytes, one by one", "\x80\xc3\xa9\xff", "\\x80\\xc3\\xa9\\xff"},
        {"exactly 256 bytes are shown whole", std::string(256, 'a'), std::string(256, 'a')},
        {"257 bytes are cut after 256", std::string(257, 'a'), std::string(256, 'a') + " ... (257 bytes)"},
        {"the cut counts bytes, not escaped characters", std::string(300, '\n'),
         [] {
             std::string text;
             // 256 escapes of four characters make 1024 characters, since the limit counts input
             // bytes, not output.
             for (int i = 0; i < 256; ++i) {
                 text += "\\x0a";
             }
             return text + " ... (300 bytes)";
         }()},
        {"the size names the whole record", std::string(106496, 'r'), std::string(256, 'r') + " ... (106496 bytes)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(bytesForLog(row.bytes), row.logged) << row.reason << ": " << inputHex(row.bytes);
    }
}

} // namespace
