/*
 * Reads the system's services and protocols databases once into maps, and adds a fixed EtherType
 * table, so each lookup afterwards is a map search that writes the found name into the caller's
 * string. Service entries are keyed by host-order port with their protocol, so one port can carry
 * a tcp and a udp entry. IfNameCache keeps no state of its own and asks swss::LinkCache for each
 * index.
 */
#include "vyxnetdb.h"

#include <netdb.h>

#include <arpa/inet.h>

#include <swss/linkcache.h>

NetDB::NetDB()
{
    // Rewind first and close afterwards: the iterators are process-wide, and a second NetDB
    // must read the databases from the start again.
    setservent(0);
    while (const servent* entry = getservent()) {
        // s_port is in network byte order; ntohs turns it into the host-order number that callers
        // pass as port, so the multimap keys match their lookups.
        const auto port = ntohs(static_cast<uint16_t>(entry->s_port));
        services.emplace(port, L4Service{entry->s_name ? entry->s_name : "",
                                         entry->s_proto ? entry->s_proto : ""});
    }
    endservent();

    setprotoent(0);
    while (const protoent* entry = getprotoent()) {
        const auto number = static_cast<uint16_t>(entry->p_proto);
        // emplace keeps an existing key: the first name listed for a number wins
        ipProtocols.emplace(number, entry->p_name ? entry->p_name : "");
    }
    endprotoent();

    ethProtocols = {
        {0x0800, "IPv4"}, {0x86DD, "IPv6"}, {0x88CC, "LLDP"}, {0x8100, "Dot1Q"},
        {0x0806, "ARP"},  {0x8035, "RARP"}, {0x8809, "Slow"},
    };
}

bool NetDB::getEthProtocolName(std::string& name, unsigned short ethType) const
{
    const auto it = ethProtocols.find(ethType);
    if (it == ethProtocols.end()) {
        return false;
    }
    name = it->second;
    return true;
}

bool NetDB::getIpProtocolName(std::string& name, unsigned short proto) const
{
    const auto it = ipProtocols.find(proto);
    if (it == ipProtocols.end()) {
        return false;
    }
    name = it->second;
    return true;
}

bool NetDB::getServiceName(std::string& name, unsigned short port, const std::string& proto) const
{
    const auto range = services.equal_range(port);
    for (auto it = range.first; it != range.second; ++it) {
        // A port listed for both tcp and udp has two entries here; a non-empty proto that matches
        // neither returns false and leaves name as it was.
        if (proto.empty() || it->second.proto == proto) {
            name = it->second.name;
            return true;
        }
    }
    return false;
}

std::string IfNameCache::tryGetIfName(int ifIndex) const
{
    if (ifIndex == 0) {
        return "N/A";
    }
    return swss::LinkCache::getInstance().ifindexToName(ifIndex);
}
