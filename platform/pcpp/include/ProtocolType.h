#pragma once

#include <cstdint>

namespace pcpp {

// One bit per protocol this subset parses.
typedef uint64_t ProtocolType;

const ProtocolType UnknownProtocol = 0x00;
const ProtocolType Ethernet = 0x01;
const ProtocolType IPv4 = 0x02;
const ProtocolType IPv6 = 0x04;
const ProtocolType IP = IPv4 | IPv6;
const ProtocolType TCP = 0x08;
const ProtocolType UDP = 0x10;
const ProtocolType VLAN = 0x20;
const ProtocolType GenericPayload = 0x40;

}  // namespace pcpp
