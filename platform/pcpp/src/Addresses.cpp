/*
 * Implements the MAC, IPv4 and IPv6 address value types: each holds a fixed byte array copied from
 * caller memory, compares bytewise and formats its text either by hand (MAC) or through inet_ntop
 * (IP).
 */
#include <IpAddress.h>
#include <MacAddress.h>

#include <arpa/inet.h>

#include <cstring>

namespace pcpp {

namespace {

const char kHexDigits[] = "0123456789abcdef";

}  // namespace

MacAddress::MacAddress(const uint8_t* addr)
{
    if (addr != nullptr) {
        std::memcpy(m_Address, addr, sizeof(m_Address));
    }
}

std::string MacAddress::toString() const
{
    // Starts as seventeen colons so only the digit positions need writing: byte i fills positions
    // 3i and 3i+1, e.g. 0x0a at i=1 gives "0a" at positions 3 and 4.
    std::string text(17, ':');
    for (size_t i = 0; i < sizeof(m_Address); ++i) {
        text[i * 3] = kHexDigits[m_Address[i] >> 4];
        text[i * 3 + 1] = kHexDigits[m_Address[i] & 0x0f];
    }
    return text;
}

void MacAddress::copyTo(uint8_t* arr) const
{
    std::memcpy(arr, m_Address, sizeof(m_Address));
}

bool MacAddress::operator==(const MacAddress& other) const
{
    return std::memcmp(m_Address, other.m_Address, sizeof(m_Address)) == 0;
}

IPv4Address::IPv4Address(const uint8_t* bytes)
{
    if (bytes != nullptr) {
        std::memcpy(m_Bytes, bytes, sizeof(m_Bytes));
    }
}

std::string IPv4Address::toString() const
{
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, m_Bytes, text, sizeof(text)) == nullptr) {
        // A failing inet_ntop yields an empty string rather than an exception.
        return std::string();
    }
    return text;
}

uint32_t IPv4Address::toInt() const
{
    uint32_t value = 0;
    std::memcpy(&value, m_Bytes, sizeof(value));
    return value;
}

bool IPv4Address::operator==(const IPv4Address& other) const
{
    return std::memcmp(m_Bytes, other.m_Bytes, sizeof(m_Bytes)) == 0;
}

IPv6Address::IPv6Address(const uint8_t* bytes)
{
    if (bytes != nullptr) {
        std::memcpy(m_Bytes, bytes, sizeof(m_Bytes));
    }
}

std::string IPv6Address::toString() const
{
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, m_Bytes, text, sizeof(text)) == nullptr) {
        return std::string();
    }
    return text;
}

void IPv6Address::copyTo(uint8_t* arr) const
{
    std::memcpy(arr, m_Bytes, sizeof(m_Bytes));
}

bool IPv6Address::operator==(const IPv6Address& other) const
{
    return std::memcmp(m_Bytes, other.m_Bytes, sizeof(m_Bytes)) == 0;
}

}  // namespace pcpp
