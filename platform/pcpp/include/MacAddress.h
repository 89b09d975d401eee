#pragma once

#include <cstdint>
#include <string>

namespace pcpp {

class MacAddress {
public:
    // 00:00:00:00:00:00
    MacAddress() = default;
    // Copies six bytes; a null pointer gives the zero address.
    explicit MacAddress(const uint8_t* addr);

    // Six lower-case hexadecimal pairs joined by ":".
    std::string toString() const;

    const uint8_t* getRawData() const { return m_Address; }
    void copyTo(uint8_t* arr) const;

    bool operator==(const MacAddress& other) const;
    bool operator!=(const MacAddress& other) const { return !(*this == other); }

private:
    uint8_t m_Address[6] = {};
};

}  // namespace pcpp
