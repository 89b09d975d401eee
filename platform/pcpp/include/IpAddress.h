#pragma once

#include <cstdint>
#include <string>

namespace pcpp {

class IPv4Address {
public:
    // 0.0.0.0
    IPv4Address() = default;
    // Copies four bytes in network order; a null pointer gives 0.0.0.0.
    explicit IPv4Address(const uint8_t* bytes);

    // Dotted decimal, as inet_ntop writes it.
    std::string toString() const;

    const uint8_t* toBytes() const { return m_Bytes; }
    // The address in network byte order.
    uint32_t toInt() const;

    bool operator==(const IPv4Address& other) const;
    bool operator!=(const IPv4Address& other) const { return !(*this == other); }

private:
    uint8_t m_Bytes[4] = {};
};

class IPv6Address {
public:
    // ::
    IPv6Address() = default;
    // Copies sixteen bytes; a null pointer gives ::.
    explicit IPv6Address(const uint8_t* bytes);

    // The compressed form that inet_ntop writes.
    std::string toString() const;

    const uint8_t* toBytes() const { return m_Bytes; }
    void copyTo(uint8_t* arr) const;

    bool operator==(const IPv6Address& other) const;
    bool operator!=(const IPv6Address& other) const { return !(*this == other); }

private:
    uint8_t m_Bytes[16] = {};
};

}  // namespace pcpp
