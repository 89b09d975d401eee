#pragma once

// What the fuzz targets share: the check that stops a run when an oracle's rule is broken,
// a readable form of the input, and a reader that cuts an input into fields.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace vyx {
namespace fuzz {

// Prints where and what, then aborts: libFuzzer saves the input as a crash, a replay fails.
[[noreturn]] void fail(const char* file, int line, const char* condition, const std::string& detail);

// The bytes with printable ASCII as it is and everything else escaped (\n, \t, \xHH), quoted.
std::string printable(const std::string& bytes);

// Hands out an input's bytes front to back; once they run out, numbers read 0 and texts "".
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    // Up to count bytes.
    std::string bytes(size_t count);
    // A text of at most maxLength bytes: one length byte, then that many bytes.
    std::string text(size_t maxLength = 255);
    // Everything not read yet.
    std::string rest();
    bool empty() const { return pos_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace fuzz
} // namespace vyx

// Stops the run unless the condition holds; detail is streamed (VYX_FUZZ_CHECK(a == b, a << b)).
#define VYX_FUZZ_CHECK(condition, detail)                                          \
    do {                                                                           \
        if (!(condition)) {                                                        \
            std::ostringstream vyxFuzzDetail;                                      \
            vyxFuzzDetail << detail;                                               \
            ::vyx::fuzz::fail(__FILE__, __LINE__, #condition, vyxFuzzDetail.str()); \
        }                                                                          \
    } while (0)
