#pragma once

#include <map>
#include <string>
#include <utility>

#include "vyxnetdb.h"

namespace vyx {
namespace test {

// Name databases with a known, small content, so that rendered cells do not depend on the
// host's /etc/services and /etc/protocols.
class FakeNetDB : public NetDBIf {
public:
    std::map<unsigned short, std::string> ethNames{{0x0800, "IPv4"}, {0x86DD, "IPv6"}, {0x88CC, "LLDP"},
                                                   {0x8100, "Dot1Q"}, {0x0806, "ARP"},  {0x8035, "RARP"},
                                                   {0x8809, "Slow"}};
    std::map<unsigned short, std::string> ipNames{{1, "icmp"}, {6, "tcp"}, {17, "udp"}, {58, "ipv6-icmp"}};
    std::map<std::pair<unsigned short, std::string>, std::string> services{
        {{22, "tcp"}, "ssh"}, {{53, "udp"}, "domain"}, {{65535, "tcp"}, "xyz-service"}};

    bool getEthProtocolName(std::string& name, unsigned short ethType) const override
    {
        return find(ethNames, ethType, name);
    }

    bool getServiceName(std::string& name, unsigned short port, const std::string& proto) const override
    {
        return find(services, std::make_pair(port, proto), name);
    }

    bool getIpProtocolName(std::string& name, unsigned short proto) const override
    {
        return find(ipNames, proto, name);
    }

private:
    template <typename Map, typename Key>
    static bool find(const Map& map, const Key& key, std::string& name)
    {
        auto it = map.find(key);
        if (it == map.end()) {
            return false;
        }
        name = it->second;
        return true;
    }
};

// Index 0 is "N/A" as in the daemon; index N is "swpN".
class FakeIfNameCache : public InterfaceNameCacheIf {
public:
    std::string tryGetIfName(int ifIndex) const override
    {
        if (ifIndex == 0) {
            return "N/A";
        }
        return "swp" + std::to_string(ifIndex);
    }
};

} // namespace test
} // namespace vyx
