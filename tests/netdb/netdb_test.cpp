// Name lookups against the system's own services and protocols databases.
#include <gtest/gtest.h>

#include <net/if.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <swss/linkcache.h>

#include "vyxnetdb.h"

namespace {

// One parsed services line; aliases after the port/protocol field are not kept.
struct ServiceLine {
    std::string name;
    unsigned short port;
    std::string proto;
};

// A plain reading of the files, to check NetDB's answers line by line.
std::vector<ServiceLine> readServicesFile(const std::string& path)
{
    std::vector<ServiceLine> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // Cuts everything from the first '#'; with no '#', find gives npos and the whole line
        // stays. A comment-only line becomes empty and fails the extraction below.
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::string name;
        std::string portProto;
        // A line needs at least a name and a port/protocol field; anything after them is ignored.
        if (!(in >> name >> portProto)) {
            continue;
        }
        const auto slash = portProto.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        // stoul throws if the port text does not start with a number, which fails the test. Larger
        // values are cut to 16 bits by the cast.
        lines.push_back({name, static_cast<unsigned short>(std::stoul(portProto.substr(0, slash))),
                         portProto.substr(slash + 1)});
    }
    return lines;
}

std::vector<std::pair<std::string, unsigned short>> readProtocolsFile(const std::string& path)
{
    std::vector<std::pair<std::string, unsigned short>> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::string name;
        unsigned long number = 0;
        // Lines without a numeric second field are dropped. The number is read wide and then cut
        // to 16 bits, just as NetDB is expected to do with 65537 in the custom-database test.
        if (in >> name >> number) {
            lines.emplace_back(name, static_cast<unsigned short>(number));
        }
    }
    return lines;
}

TEST(NetDBSystem, EveryServicesLineIsNamedByItsFirstListing)
{
    const auto lines = readServicesFile("/etc/services");
    ASSERT_FALSE(lines.empty()) << "the machine has no /etc/services";
    const NetDB db;

    // emplace does not replace an existing key, so each map keeps the name from the first line for
    // its key. That is the first-wins rule NetDB is held to.
    std::map<std::pair<unsigned short, std::string>, std::string> firstByPortProto;
    std::map<unsigned short, std::string> firstByPort;
    for (const auto& line : lines) {
        firstByPortProto.emplace(std::make_pair(line.port, line.proto), line.name);
        firstByPort.emplace(line.port, line.name);
    }
    for (const auto& [key, expected] : firstByPortProto) {
        std::string name = "unset";
        EXPECT_TRUE(db.getServiceName(name, key.first, key.second)) << key.first << "/" << key.second;
        EXPECT_EQ(name, expected) << key.first << "/" << key.second;
    }
    for (const auto& [port, expected] : firstByPort) {
        std::string name;
        EXPECT_TRUE(db.getServiceName(name, port, "")) << port;
        EXPECT_EQ(name, expected) << port;
    }
    // The loop counter is unsigned int because an unsigned short could never exceed 0xFFFF and the
    // loop would not end. Every port with no line must fail without touching the output.
    for (unsigned port = 0; port <= 0xFFFF; ++port) {
        if (firstByPort.count(static_cast<unsigned short>(port)) == 0) {
            std::string name = "unchanged";
            EXPECT_FALSE(db.getServiceName(name, static_cast<unsigned short>(port), "")) << port;
            EXPECT_EQ(name, "unchanged");
        }
    }
}

TEST(NetDBSystem, WellKnownNamesFromTheRealDatabases)
{
    const NetDB db;
    std::string tcp;
    std::string udp;
    // These are ASSERTs because the names fetched here are used as the protocol strings in the
    // service lookups below.
    ASSERT_TRUE(db.getIpProtocolName(tcp, 6));
    ASSERT_TRUE(db.getIpProtocolName(udp, 17));
    EXPECT_EQ(tcp, "tcp");
    EXPECT_EQ(udp, "udp");

    std::string name;
    EXPECT_TRUE(db.getServiceName(name, 22, tcp));
    EXPECT_EQ(name, "ssh");
    EXPECT_TRUE(db.getServiceName(name, 53, udp));
    EXPECT_EQ(name, "domain");
    // protocol names are matched exactly
    name = "unchanged";
    EXPECT_FALSE(db.getServiceName(name, 22, "TCP"));
    EXPECT_EQ(name, "unchanged");
}

TEST(NetDBSystem, EveryProtocolNumberKeepsItsFirstName)
{
    const auto lines = readProtocolsFile("/etc/protocols");
    ASSERT_FALSE(lines.empty()) << "the machine has no /etc/protocols";
    std::map<unsigned short, std::string> first;
    for (const auto& [name, number] : lines) {
        first.emplace(number, name);
    }
    const NetDB db;
    for (unsigned number = 0; number <= 0xFFFF; ++number) {
        std::string name = "unchanged";
        const auto it = first.find(static_cast<unsigned short>(number));
        const bool found = db.getIpProtocolName(name, static_cast<unsigned short>(number));
        // Checks both ways: numbers present in the file give their first name, and all other
        // numbers give false and leave the sentinel.
        EXPECT_EQ(found, it != first.end()) << number;
        EXPECT_EQ(name, it != first.end() ? it->second : "unchanged") << number;
    }
}

TEST(NetDBSystem, TwoInstancesReadTheSameTables)
{
    // the database iterators are process-wide: a second reader must start from the top again
    const NetDB first;
    // Built right after the first instance, so it reads the databases after another reader has
    // already gone through them.
    const NetDB second;
    std::string a;
    std::string b;
    EXPECT_TRUE(first.getServiceName(a, 22, "tcp"));
    EXPECT_TRUE(second.getServiceName(b, 22, "tcp"));
    EXPECT_EQ(a, b);
    // The protocols table must also be complete in the second instance.
    EXPECT_TRUE(second.getIpProtocolName(b, 17));
}

TEST(NetDBEthTypes, SevenNamedTypesAndNothingElse)
{
    const NetDB db;
    const std::vector<std::pair<unsigned short, std::string>> named{
        {0x0800, "IPv4"}, {0x86DD, "IPv6"}, {0x88CC, "LLDP"}, {0x8100, "Dot1Q"},
        {0x0806, "ARP"},  {0x8035, "RARP"}, {0x8809, "Slow"},
    };
    std::map<unsigned short, std::string> expected(named.begin(), named.end());
    // Walks all 65536 values: only the seven listed types may be found, each with its exact name.
    for (unsigned type = 0; type <= 0xFFFF; ++type) {
        std::string name = "unchanged";
        const auto it = expected.find(static_cast<unsigned short>(type));
        EXPECT_EQ(db.getEthProtocolName(name, static_cast<unsigned short>(type)), it != expected.end())
            << std::hex << type;
        EXPECT_EQ(name, it != expected.end() ? it->second : "unchanged") << std::hex << type;
    }
}

TEST(IfNameCache, IndexZeroIsNotAnInterface)
{
    const IfNameCache cache;
    // Index 0 does not report a failure; it yields the text "N/A".
    EXPECT_EQ(cache.tryGetIfName(0), "N/A");
}

TEST(IfNameCache, KnownIndexGivesTheKernelsName)
{
    const unsigned lo = if_nametoindex("lo");
    ASSERT_NE(lo, 0u);
    const IfNameCache cache;
    // The lookup is made through the InterfaceNameCacheIf reference, so the answer is checked
    // through that type as well.
    const InterfaceNameCacheIf& names = cache;
    EXPECT_EQ(names.tryGetIfName(static_cast<int>(lo)), "lo");
}

TEST(IfNameCache, UnknownIndexIsPassedOnAsTheLinkCacheAnswers)
{
    const IfNameCache cache;
    for (const int index : {987654, -3}) {
        // For indexes with no interface, including a negative one, the cache returns whatever
        // LinkCache's ifindexToName returns for them.
        EXPECT_EQ(cache.tryGetIfName(index), swss::LinkCache::getInstance().ifindexToName(index)) << index;
    }
}

} // namespace
