#pragma once

#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace swss {

// std::stoul in base 0 ("0x10" is 16, "010" is 8; leading blanks and a sign accepted, "-1"
// wraps). No digits: std::invalid_argument; beyond 64 bits: std::out_of_range; characters
// left after the number or a value outside [min, max]: std::invalid_argument.
template <typename T>
T to_uint(const std::string& str, T min = std::numeric_limits<T>::min(), T max = std::numeric_limits<T>::max())
{
    static_assert(std::is_unsigned<T>::value, "to_uint converts to unsigned types only");
    static_assert(sizeof(T) <= sizeof(unsigned long), "to_uint converts at most unsigned long");

    size_t used = 0;
    const unsigned long value = std::stoul(str, &used, 0);
    if (used != str.size()) {
        throw std::invalid_argument("failed to convert " + str + " value to unsigned: trailing characters");
    }
    if (value < min || value > max) {
        throw std::invalid_argument("failed to convert " + str + " value to unsigned: out of range [" +
                                    std::to_string(min) + ", " + std::to_string(max) + "]");
    }
    return static_cast<T>(value);
}

} // namespace swss
