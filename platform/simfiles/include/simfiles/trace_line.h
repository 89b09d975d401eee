#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace simfiles {

// One line of a stand-in's trace.log: the function, "key=value" fields, the call's status last.
// A line that cannot be built or written for want of memory is left out: the call itself goes on.
class TraceLine {
public:
    // library names the stand-in in the WARNING about a trace.log that cannot be written.
    TraceLine(const char* library, const char* function) noexcept;

    TraceLine& add(const char* key, const char* value) noexcept;
    TraceLine& add(const char* key, const std::string& value) noexcept;
    // Numbers in decimal.
    template <typename Number, std::enable_if_t<std::is_integral<Number>::value, int> = 0>
    TraceLine& add(const char* key, Number value) noexcept
    {
        try {
            return add(key, std::to_string(value));
        } catch (...) {
            broken_ = true;
        }
        return *this;
    }

    // Appends the line with " status=N" to <dir>/trace.log when that file exists.
    void finish(const std::string& dir, int64_t status) noexcept;

private:
    const char* library_;
    std::string line_;
    bool broken_ = false;
};

}  // namespace simfiles
