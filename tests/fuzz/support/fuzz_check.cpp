/*
 * Gives the fuzz targets their failure report and their input decoding: fail prints the broken
 * check and aborts, printable quotes bytes for those reports, and InputReader walks the input
 * once, front to back.
 */
#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace vyx {
namespace fuzz {

void fail(const char* file, int line, const char* condition, const std::string& detail)
{
    std::fprintf(stderr, "\n%s:%d: oracle check failed: %s\n%s\n", file, line, condition, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string printable(const std::string& bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

uint8_t InputReader::u8()
{
    return pos_ < size_ ? data_[pos_++] : 0;
}

uint16_t InputReader::u16()
{
    // The high byte is read into its own variable first so the two reads happen in input order;
    // bytes 0x12 then 0x34 give 0x1234.
    const uint16_t high = u8();
    return static_cast<uint16_t>((high << 8) | u8());
}

uint32_t InputReader::u32()
{
    const uint32_t high = u16();
    return (high << 16) | u16();
}

uint64_t InputReader::u64()
{
    const uint64_t high = u32();
    return (high << 32) | u32();
}

std::string InputReader::bytes(size_t count)
{
    // Clamped so a request past the end gives only the bytes left, or none, and pos_ never passes
    // size_.
    const size_t left = pos_ < size_ ? size_ - pos_ : 0;
    const size_t n = count < left ? count : left;
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
}

std::string InputReader::text(size_t maxLength)
{
    // A length byte of 200 with maxLength 10 takes 10 bytes and leaves the rest for the next
    // field; past the end the length reads 0.
    size_t length = u8();
    if (length > maxLength) {
        length = maxLength;
    }
    return bytes(length);
}

std::string InputReader::rest()
{
    return bytes(size_ - (pos_ < size_ ? pos_ : size_));
}

} // namespace fuzz
} // namespace vyx
