/*
 * Reads big-endian fields byte by byte, whatever the host's byte order and alignment.
 */
#pragma once

#include <cstdint>

namespace pcpp {
namespace detail {

inline uint16_t readBe16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace detail
}  // namespace pcpp
