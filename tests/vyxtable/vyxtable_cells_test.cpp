// Cell helpers and the cells of every table, read back from the rendered rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "fake_names.h"
#include "table_text.h"
#include "vyxtable.h"

namespace {

using vyx::test::dataRows;
using vyx::test::FakeIfNameCache;
using vyx::test::FakeNetDB;
using vyx::test::ipv4Frame;

// ipv4Frame writes the destination MAC first, so kDmac fills the frame's first six bytes and shows
// in the dMAC cell, and kSmac shows in sMAC.
const std::vector<uint8_t> kDmac{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const std::vector<uint8_t> kSmac{0x02, 0x00, 0x00, 0xaa, 0xbb, 0x01};

// Column numbers (0-based) of the raw table.
enum RawColumn { kIndex, kTime, kSPort, kDPort, kVlan, kSMac, kDMac, kEthType, kSrc, kDst, kProto, kGroup, kSeverity, kReason };

// A line breaks only after a token has brought it to the width or past it. Width is thus a
// threshold rather than a limit, and a token longer than the width stays whole.
TEST(WrapText, BreaksOnlyBetweenTokensOnceALineReachedTheWidth)
{
    struct Case {
        const char* reason;
        std::string text;
        std::string delimiters;
        size_t width;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"both blanks at the break are dropped", "aaaa  bbbb", " ", 4, "aaaa\nbbbb"},
        {"delimiters are tokens of their own", "ab[cd]", "[]", 2, "ab\n[cd\n]"},
        {"width reached before an empty last token ends in a break", "abcdef ", " ", 3, "abcdef\n"},
        {"an empty text stays empty", "", " ", 4, ""},
        {"a text without delimiters is never split", "abcdefghij", " ", 3, "abcdefghij"},
        {"a short text is unchanged", "a b c", " ", 10, "a b c"},
        {"single blanks at the start are dropped", "  ab", " ", 10, "ab"},
        {"a blank written before the width stays at the end of its line", "abc d e", " ", 4, "abc \nd e"},
        {"a tab delimiter is white space too", "ab\tcd", "\t", 2, "ab\ncd"},
        {"a longer white-space run is not dropped", "ab,  ,cd", ",", 2, "ab\n,  \n,cd"},
        {"a line feed inside a token restarts the line", "abc\nde fgh", " ", 4, "abc\nde \nfgh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + ": \"" + c.text + "\" width " + std::to_string(c.width));
        EXPECT_EQ(wrapText(c.text, c.delimiters, c.width), c.expected);
    }
}

// First case traced: the joined text reaches 49 characters at the end of "received", past 46. The
// break falls there and the blank after it is dropped.
TEST(FormatDropReason, JoinsDescriptionAndActionAndWrapsAt46)
{
    struct Case {
        const char* reason;
        const char* description;
        const char* action;
        std::string expected;
    };
    // In the bracket case, "Reason [" and the 40 digits make 48 characters, so the line breaks
    // before "]". That bracket is a token of its own, as are "[" and ":".
    const std::vector<Case> cases = {
        {"joined and wrapped", "Source MAC is multicast", "Bad packet was received from the peer",
         "Source MAC is multicast - Bad packet was received\nfrom the peer"},
        {"46 characters ending in a blank, then a break",
         "Ingress port admin state is down and the link partner is unreachable", nullptr,
         "Ingress port admin state is down and the link \npartner is unreachable"},
        {"null action", "Port admin down", nullptr, "Port admin down"},
        {"N/A action", "Port admin down", "N/A", "Port admin down"},
        {"null description", nullptr, "Check the cable", "N/A"},
        {"N/A description", "N/A", "Check the cable", "N/A"},
        {"brackets and colons break too", "Reason [0123456789012345678901234567890123456789]:x", nullptr,
         "Reason [0123456789012345678901234567890123456789\n]:x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason));
        EXPECT_EQ(formatDropReason(c.description, c.action), c.expected);
    }
}

TEST(FormatIpPort, ShowsPortAndServiceAndWrapsAt21)
{
    FakeNetDB netDb;
    struct Case {
        const char* reason;
        std::string address;
        int port;
        uint16_t protocol;
        std::string expected;
    };
    // Port -1 means no port. The service is looked up by port and protocol name, and FakeNetDB has
    // no name for protocol 253 and no udp entry for port 22.
    const std::vector<Case> cases = {
        {"service on its own line", "192.168.100.200", 65535, 6, "192.168.100.200:65535\n(xyz-service)"},
        {"no port: the address alone, wrapped", "fe80::aaaa:bbbb:cccc:dddd", -1, 6, "fe80::aaaa:bbbb:cccc:\ndddd"},
        {"IPv6 in brackets", "fe80::1", 22, 6, "[fe80::1]:22 (ssh)"},
        {"port without a service", "10.0.0.1", 40000, 6, "10.0.0.1:40000"},
        {"service of another protocol is not taken", "10.0.0.1", 22, 17, "10.0.0.1:22"},
        {"protocol without a name: no service lookup", "10.0.0.1", 22, 253, "10.0.0.1:22"},
        {"port 0 is a port", "10.0.0.1", 0, 17, "10.0.0.1:0"},
        {"ICMP has no port", "10.0.0.1", -1, 1, "10.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + ": " + c.address + " port " + std::to_string(c.port));
        EXPECT_EQ(formatIpPort(netDb, c.address, c.port, c.protocol), c.expected);
    }
}

// Unnamed values print in lower-case hexadecimal without leading zeros, so 0x0042 is "0x42" and 0
// is "0x0".
TEST(FormatNumbers, NamesOrLowerCaseHexadecimal)
{
    FakeNetDB netDb;
    EXPECT_EQ(formatEthType(netDb, 0x0800), "IPv4");
    EXPECT_EQ(formatEthType(netDb, 0x8100), "Dot1Q");
    EXPECT_EQ(formatEthType(netDb, 0x00AB), "0xab");
    EXPECT_EQ(formatEthType(netDb, 0x0042), "0x42");
    EXPECT_EQ(formatEthType(netDb, 0xABCD), "0xabcd");
    EXPECT_EQ(formatIpProtocol(netDb, 6), "tcp");
    EXPECT_EQ(formatIpProtocol(netDb, 253), "0xfd");
    EXPECT_EQ(formatIpProtocol(netDb, 0), "0x0");
}

// There is one formatter per test: within a test, every rowOf() call adds a further row to it, and
// only the newest row is returned.
class RawRowTest : public ::testing::Test {
protected:
    FakeNetDB netDb;
    FakeIfNameCache ifNames;
    VyxRawTableFormatter formatter{netDb, ifNames};

    // Ingress port 1 and the zero timestamp give the "swp1" and "70/01/01 00:00:00.000" cells that
    // PacketCells checks on every row.
    static VyxRawEvent event(vyx_drop_reason_group group, std::vector<uint8_t> packet = {})
    {
        VyxRawEvent e;
        e.dropGroup = group;
        e.ingressPort = 1;
        e.timestamp = {0, 0};
        e.reason.severity = VYX_SEVERITY_ERROR_E;
        e.reason.description = "Drop";
        e.packet = std::move(packet);
        return e;
    }

    // The cells of the single row that the event gives.
    std::vector<std::string> rowOf(const VyxRawEvent& e)
    {
        formatter.addEntry(e);
        auto rows = dataRows(formatter.toString());
        return rows.back();
    }
};

// addEntry() returns the running row number, the same one that the "#" cell shows.
TEST_F(RawRowTest, RowNumbersCountFromOne)
{
    for (int expected = 1; expected <= 3; ++expected) {
        EXPECT_EQ(formatter.addEntry(event(VYX_DROP_REASON_GROUP_L3_E)), expected);
    }
    auto rows = dataRows(formatter.toString());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][kIndex], "1");
    EXPECT_EQ(rows[2][kIndex], "3");
}

TEST_F(RawRowTest, TimestampIsUtcWithMilliseconds)
{
    struct Case {
        const char* reason;
        timespec timestamp;
        std::string expected;
    };
    // The cell shows a two-digit year, then month and day. Milliseconds are the nanoseconds
    // divided by 10^6 and cut, so 999999999 ns shows .999. A time that gmtime() cannot convert
    // leaves the cell empty.
    const std::vector<Case> cases = {
        {"5 ms after the epoch", {0, 5000000}, "70/01/01 00:00:00.005"},
        {"nanoseconds are cut, not rounded", {1700000000, 999999999}, "23/11/14 22:13:20.999"},
        {"end of the first day", {86399, 0}, "70/01/01 23:59:59.000"},
        {"before the epoch", {-1, 0}, "69/12/31 23:59:59.000"},
        {"gmtime cannot convert it", {std::numeric_limits<time_t>::max(), 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + ": " + std::to_string(c.timestamp.tv_sec) + " s " +
                     std::to_string(c.timestamp.tv_nsec) + " ns");
        VyxRawEvent e = event(VYX_DROP_REASON_GROUP_L2_E);
        e.timestamp = c.timestamp;
        EXPECT_EQ(rowOf(e)[kTime], c.expected);
    }
}

TEST_F(RawRowTest, EgressPortOnlyForBufferDrops)
{
    struct Case {
        const char* reason;
        vyx_drop_reason_group group;
        uint32_t egress;
        std::string expected;
    };
    // Only the BUFFER group shows the egress port. FakeIfNameCache turns index 0 into "N/A", so a
    // BUFFER drop with egress 0 reads the same as a drop of any other group.
    const std::vector<Case> cases = {
        {"BUFFER names it", VYX_DROP_REASON_GROUP_BUFFER_E, 3, "swp3"},
        {"BUFFER with index 0", VYX_DROP_REASON_GROUP_BUFFER_E, 0, "N/A"},
        {"L3 never", VYX_DROP_REASON_GROUP_L3_E, 3, "N/A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        VyxRawEvent e = event(c.group);
        e.egressPort = c.egress;
        auto row = rowOf(e);
        EXPECT_EQ(row[kDPort], c.expected);
        EXPECT_EQ(row[kSPort], "swp1");
        EXPECT_EQ(row[kGroup], dropGroupToString(c.group));
    }
}

// Every case goes through a full render. The seven packet cells are compared together, while the
// event's own cells must come out the same for every packet.
TEST_F(RawRowTest, PacketCells)
{
    struct Case {
        const char* reason;
        std::vector<uint8_t> packet;
        // VLAN, sMAC, dMAC, EthType, Src, Dst, Proto
        std::vector<std::string> expected;
    };
    const std::string na = "N/A";
    // One byte short of the 14 bytes of destination MAC, source MAC and EtherType.
    std::vector<uint8_t> thirteen(13, 0x11);
    std::vector<uint8_t> lengthFrame = ipv4Frame(kDmac, kSmac, -1, {10, 0, 0, 1}, {10, 0, 0, 2}, 6, 1, 2, 64);
    lengthFrame[12] = 0x00; // 802.3 length field, not an Ethernet II type
    lengthFrame[13] = 0x2e;
    std::vector<uint8_t> unknownType = ipv4Frame(kDmac, kSmac, -1, {10, 0, 0, 1}, {10, 0, 0, 2}, 6, 1, 2, 64);
    // 0x88b5 has no name in FakeNetDB, so its cell falls back to hexadecimal and every cell behind
    // it stays N/A.
    unknownType[12] = 0x88;
    unknownType[13] = 0xb5;
    std::vector<uint8_t> ipv6Tcp = vyx::test::fromHex(
        "001a2b3c4d5e020000aabb0186dd6000000000140640fe800000000000000000000000000001fe8000000000000000000000"
        "00000002001604d200000000000000005002040000000000");
    // With a tag, the EtherType cell names the outer type, Dot1Q, not the IPv4 behind it. VLAN 0
    // shows as "0" here, unlike the aggregated table, where VLAN 0 is N/A.
    const std::vector<Case> cases = {
        {"no packet (an L1 drop)", {}, {na, na, na, na, na, na, na}},
        {"13 bytes are not decoded", thirteen, {na, na, na, na, na, na, na}},
        {"no Ethernet II layer", lengthFrame, {na, na, na, na, na, na, na}},
        {"untagged IPv4 TCP",
         ipv4Frame(kDmac, kSmac, -1, {10, 0, 0, 1}, {10, 0, 0, 2}, 6, 22, 40000, 64),
         {na, "02:00:00:aa:bb:01", "00:1a:2b:3c:4d:5e", "IPv4", "10.0.0.1:22 (ssh)", "10.0.0.2:40000", "tcp"}},
        {"tag 100 in front of IPv4 UDP",
         ipv4Frame(kDmac, kSmac, 100, {10, 0, 0, 1}, {10, 0, 0, 2}, 17, 53, 5353, 64),
         {"100", "02:00:00:aa:bb:01", "00:1a:2b:3c:4d:5e", "Dot1Q", "10.0.0.1:53 (domain)", "10.0.0.2:5353", "udp"}},
        {"priority tag shows VLAN 0",
         ipv4Frame(kDmac, kSmac, 0, {10, 0, 0, 1}, {10, 0, 0, 2}, 6, 1, 2, 64),
         {"0", "02:00:00:aa:bb:01", "00:1a:2b:3c:4d:5e", "Dot1Q", "10.0.0.1:1", "10.0.0.2:2", "tcp"}},
        {"ICMP shows addresses alone",
         ipv4Frame(kDmac, kSmac, -1, {10, 0, 0, 1}, {10, 0, 0, 2}, 1, 0, 0, 64),
         {na, "02:00:00:aa:bb:01", "00:1a:2b:3c:4d:5e", "IPv4", "10.0.0.1", "10.0.0.2", "icmp"}},
        {"unnamed EtherType in hex, nothing behind it", unknownType,
         {na, "02:00:00:aa:bb:01", "00:1a:2b:3c:4d:5e", "0x88b5", na, na, na}},
        {"IPv6 TCP from port 22", ipv6Tcp,
         {na, "02:00:00:aa:bb:01", "00:1a:2b:3c:4d:5e", "IPv6", "[fe80::1]:22 (ssh)", "[fe80::2]:1234", "tcp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + ", " + std::to_string(c.packet.size()) + " bytes");
        auto row = rowOf(event(VYX_DROP_REASON_GROUP_L2_E, c.packet));
        // The cells are picked in the order of the expected vector.
        std::vector<std::string> cells{row[kVlan], row[kSMac], row[kDMac], row[kEthType],
                                       row[kSrc],  row[kDst],  row[kProto]};
        EXPECT_EQ(cells, c.expected);
        // the event's own cells are filled whatever the packet holds
        EXPECT_EQ(row[kTime], "70/01/01 00:00:00.000");
        EXPECT_EQ(row[kSPort], "swp1");
        EXPECT_EQ(row[kSeverity], "Error");
        EXPECT_EQ(row[kReason], "Drop");
    }
}

TEST_F(RawRowTest, SeverityAndReasonCells)
{
    // Severity 0 lies outside the severity names, and a null description gives N/A whatever the
    // action says.
    VyxRawEvent e = event(VYX_DROP_REASON_GROUP_ACL_E);
    e.reason.severity = static_cast<vyx_severity>(0);
    e.reason.description = nullptr;
    e.reason.recommendedAction = "Ignored without a description";
    auto row = rowOf(e);
    EXPECT_EQ(row[kSeverity], "N/A");
    EXPECT_EQ(row[kReason], "N/A");
    EXPECT_EQ(row[kGroup], "ACL");
}

class AggRowTest : public ::testing::Test {
protected:
    FakeNetDB netDb;
    FakeIfNameCache ifNames;

    static VyxAggregatedEvent flow()
    {
        VyxAggregatedEvent e;
        e.port = 2;
        e.srcIp = "10.0.0.1";
        e.dstIp = "10.0.0.2";
        e.ipProto = 6;
        e.srcPort = 22;
        e.dstPort = 1234;
        e.ethType = 0x0800;
        e.count = 1;
        return e;
    }
};

// Columns of the packet layout.
enum AggColumn { aIndex, aPort, aVlan, aSMac, aDMac, aEthType, aSrc, aDst, aProto, aCount, aSeverity, aReason };

TEST_F(AggRowTest, PacketLayoutCells)
{
    struct Case {
        const char* reason;
        VyxAggregatedEvent event;
        int column;
        std::string expected;
    };
    std::vector<Case> cases;
    // Each case starts from flow() and applies its own change, so a failure points at a single
    // field.
    auto add = [&](const char* reason, auto change, int column, std::string expected) {
        VyxAggregatedEvent e = flow();
        change(e);
        cases.push_back({reason, e, column, std::move(expected)});
    };
    add("VLAN 0 is no VLAN", [](VyxAggregatedEvent& e) { e.vlan = 0; }, aVlan, "N/A");
    add("VLAN 100", [](VyxAggregatedEvent& e) { e.vlan = 100; }, aVlan, "100");
    add("source MAC bytes in order", [](VyxAggregatedEvent& e) {
        const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        std::copy(mac, mac + 6, e.smac);
    }, aSMac, "00:1a:2b:3c:4d:5e");
    add("destination MAC", [](VyxAggregatedEvent& e) { std::fill(e.dmac, e.dmac + 6, 0xAB); }, aDMac,
        "ab:ab:ab:ab:ab:ab");
    add("EtherType LLDP", [](VyxAggregatedEvent& e) { e.ethType = 0x88CC; }, aEthType, "LLDP");
    add("EtherType without a name", [](VyxAggregatedEvent& e) { e.ethType = 0x1234; }, aEthType, "0x1234");
    add("service of the source port", [](VyxAggregatedEvent&) {}, aSrc, "10.0.0.1:22 (ssh)");
    add("destination port", [](VyxAggregatedEvent&) {}, aDst, "10.0.0.2:1234");
    add("protocol name", [](VyxAggregatedEvent&) {}, aProto, "tcp");
    add("no IP info hides the source", [](VyxAggregatedEvent& e) { e.noIpInfo = true; }, aSrc, "N/A");
    add("no IP info hides the destination", [](VyxAggregatedEvent& e) { e.noIpInfo = true; }, aDst, "N/A");
    add("no IP info hides the protocol", [](VyxAggregatedEvent& e) { e.noIpInfo = true; }, aProto, "N/A");
    add("null source address", [](VyxAggregatedEvent& e) { e.srcIp = nullptr; }, aSrc, "N/A");
    add("null destination address", [](VyxAggregatedEvent& e) { e.dstIp = nullptr; }, aDst, "N/A");
    add("IPv6 source in brackets", [](VyxAggregatedEvent& e) { e.srcIp = "fe80::1"; }, aSrc, "[fe80::1]:22 (ssh)");
    // 4294967301 is 2^32 + 5, so the count cell keeps all 64 bits.
    add("count above 32 bits", [](VyxAggregatedEvent& e) { e.count = 4294967301ULL; }, aCount, "4294967301");
    add("largest count", [](VyxAggregatedEvent& e) { e.count = UINT64_MAX; }, aCount, "18446744073709551615");
    add("severity Warn", [](VyxAggregatedEvent& e) { e.reason.severity = VYX_SEVERITY_WARN_E; }, aSeverity, "Warn");
    add("severity outside the table", [](VyxAggregatedEvent& e) { e.reason.severity = static_cast<vyx_severity>(0); },
        aSeverity, "N/A");
    add("null description", [](VyxAggregatedEvent& e) { e.reason.description = nullptr; }, aReason, "N/A");
    add("description and action", [](VyxAggregatedEvent& e) {
        e.reason.description = "Bad";
        e.reason.recommendedAction = "Fix";
    }, aReason, "Bad - Fix");
    add("interface name", [](VyxAggregatedEvent& e) { e.port = 9; }, aPort, "swp9");
    add("interface 0", [](VyxAggregatedEvent& e) { e.port = 0; }, aPort, "N/A");

    // Each case gets a fresh formatter, with false for the packet layout, so the one row read back
    // is the case's own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        VyxAggTableFormatter formatter(netDb, ifNames, false);
        EXPECT_EQ(formatter.addEntry(c.event), 1);
        auto rows = dataRows(formatter.toString());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][static_cast<size_t>(c.column)], c.expected);
    }
}

// The three counters show their low 32 bits read as signed. (2^32)+7 gives 7, UINT64_MAX - 1 gives
// -2, and 2^31 gives -2147483648.
TEST_F(AggRowTest, L1LayoutCells)
{
    struct Case {
        const char* reason;
        bool up;
        std::string downReason;
        std::string description;
        uint64_t stateChanges;
        uint64_t symbolErrors;
        uint64_t fcsErrors;
        std::vector<std::string> expected; // Port, State, Down reason, the three counters
    };
    const std::vector<Case> cases = {
        {"up port", true, "N/A", "N/A", 3, 0, 0, {"swp2", "Up", "N/A", "3", "0", "0"}},
        {"down reason alone", false, "Link partner down", "N/A", 1, 0, 0,
         {"swp2", "Down", "Link partner down", "1", "0", "0"}},
        {"reason and description", false, "Link partner down", "Check cable", 0, 0, 0,
         {"swp2", "Down", "Link partner down - Check cable", "0", "0", "0"}},
        {"low 32 bits of a large count", true, "N/A", "N/A", 0, (1ULL << 32) + 7, 0,
         {"swp2", "Up", "N/A", "0", "7", "0"}},
        {"a difference that wrapped below zero", true, "N/A", "N/A", UINT64_MAX - 1, 0, UINT64_MAX,
         {"swp2", "Up", "N/A", "-2", "0", "-1"}},
        {"2^31 shows negative", true, "N/A", "N/A", 1ULL << 31, 0, 0,
         {"swp2", "Up", "N/A", "-2147483648", "0", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        VyxAggregatedEvent e;
        e.type = AggEventType::L1;
        e.port = 2;
        e.portUp = c.up;
        e.downReason = c.downReason;
        e.downDescription = c.description;
        e.stateChangeCount = c.stateChanges;
        e.symbolErrorCount = c.symbolErrors;
        e.fcsErrorCount = c.fcsErrors;
        // true selects the L1 layout. The index column is left out of the comparison below.
        VyxAggTableFormatter formatter(netDb, ifNames, true);
        EXPECT_EQ(formatter.addEntry(e), 1);
        auto rows = dataRows(formatter.toString());
        ASSERT_EQ(rows.size(), 1u);
        std::vector<std::string> cells(rows[0].begin() + 1, rows[0].end());
        EXPECT_EQ(cells, c.expected);
    }
}

// addBasicAggEntry() takes only non-L1 events and addL1AggEntry() only L1 ones. The shared counter
// and the table's row count each rise once per accepted event.
TEST_F(AggRowTest, RowBuildersCountOnlyTheirKind)
{
    fort::char_table table;
    size_t counter = 0;
    VyxAggregatedEvent port;
    port.type = AggEventType::L1;
    addBasicAggEntry(flow(), ifNames, netDb, counter, table);
    addBasicAggEntry(port, ifNames, netDb, counter, table);
    EXPECT_EQ(counter, 1u);
    addL1AggEntry(port, ifNames, counter, table);
    addL1AggEntry(flow(), ifNames, counter, table);
    EXPECT_EQ(counter, 2u);
    EXPECT_EQ(table.row_count(), 2u);
}

TEST(AclRuleCells, RuleItemsAndTableName)
{
    struct Case {
        const char* reason;
        std::string tableName;
        std::string rule;
        std::string expectedName;
        std::string expectedRule;
    };
    // An empty table name shows N/A, and so does an empty or "N/A" rule; a rule with no items
    // gives an empty cell instead.
    const std::vector<Case> cases = {
        {"no ACL details", "", "", "N/A", "N/A"},
        {"rule N/A", "T", "N/A", "T", "N/A"},
        {"rule without items gives an empty cell", "T", "PRIO 10 ACTION[DROP]", "T", ""},
        {"keys and counter, one per line", "T", "KEY[a] x KEY[b] ACTION[FORWARD] ACTION[COUNTER: c]", "T", "a\nb\nc"},
        {"an empty KEY[] is no item", "T", "KEY[]KEY[x]", "T", "x"},
        {"counter without closing bracket runs to the end", "T", "ACTION[COUNTER: cnt_1", "T", "cnt_1"},
        {"upper case only", "T", "key[a] KEY[b]", "T", "b"},
        {"long item is wrapped at its delimiters", "T",
         "KEY[SRC_IP: 10.0.0.1/32 DST_IP: 10.0.0.2/32 L4_SRC_PORT: 22 L4_DST_PORT: 80]", "T",
         "SRC_IP: 10.0.0.1/32 DST_IP: 10.0.0.2/32 L4_SRC_PORT\n: 22 L4_DST_PORT: 80"},
        {"table name N/A", "N/A", "KEY[a]", "N/A", "a"},
        {"long table name is wrapped", "INGRESS_ACL_TABLE_FOR_THE_DATA_PLANE_OF_THE_SWITCH: v4", "KEY[a]",
         "INGRESS_ACL_TABLE_FOR_THE_DATA_PLANE_OF_THE_SWITCH\n: v4", "a"},
    };
    // The long key's first line, up to "L4_SRC_PORT", is 51 characters and breaks before the colon
    // after it. The 50-character table name is one token, so its only break is at the colon.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + ": " + c.rule);
        // A new formatter per case, so the single row read back belongs to this case.
        VyxAclRuleTableFormatter formatter;
        VyxEvent e;
        e.aclTableName = c.tableName;
        e.aclRule = c.rule;
        // The second argument is the number written in the first cell, here 7.
        formatter.addEntry(e, 7);
        auto rows = dataRows(formatter.toString());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"7", c.expectedName, c.expectedRule}));
    }
}

// The Rule cell of one ACL row for the rule text.
std::string aclRuleCell(const std::string& rule)
{
    // When the table does not have exactly one row, the helper returns "<no single row>" instead
    // of indexing, so the comparison fails with a readable value.
    VyxAclRuleTableFormatter formatter;
    VyxEvent e;
    e.aclTableName = "T";
    e.aclRule = rule;
    formatter.addEntry(e, 1);
    auto rows = dataRows(formatter.toString());
    return rows.size() == 1 ? rows[0][2] : "<no single row>";
}

TEST(AclRuleCells, ItemsAreWhatTheRuleExpressionFinds)
{
    // The expression's own matches, on texts short enough for std::regex.
    auto viaRegex = [](const std::string& rule) {
        // A key needs at least one character and a closing bracket. A counter needs "COUNTER: "
        // with its blank, then runs over one or more characters up to a "]" or the end.
        static const std::regex items(R"(KEY\[([^\]]+)\]|ACTION\[COUNTER: ([^\]]+))");
        std::string text;
        bool first = true;
        // Matches are joined by line feeds, none before the first, the same way the Rule cell
        // joins its items.
        for (std::sregex_iterator it(rule.begin(), rule.end(), items), end; it != end; ++it, first = false) {
            text += first ? "" : "\n";
            text += (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        }
        return text;
    };
    struct Case {
        const char* reason;
        std::string rule;
    };
    // Traced: "KEY[KEY[a]" gives the item "KEY[a". In "KEY[ab ACTION[COUNTER: z" the key finds no
    // "]", so the search moves on and the counter gives "z".
    const std::vector<Case> cases = {
        {"an opening inside a key is part of it", "KEY[KEY[a]"},
        {"a stray closing bracket between items", "KEY[a]]KEY[b]"},
        {"counter first, key after it", "ACTION[COUNTER: a]KEY[b]"},
        {"the counter runs up to the next closing bracket", "ACTION[COUNTER: KEY[x]"},
        {"an empty counter is no item", "ACTION[COUNTER: ]KEY[y]"},
        {"an unclosed key does not hide a later counter", "KEY[ab ACTION[COUNTER: z"},
        {"a line feed belongs to the key", "KEY[a\nb]"},
        {"the counter needs its blank", "ACTION[COUNTER:x]"},
        {"an unclosed last key", "KEY[a] KEY["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + ": " + c.rule);
        EXPECT_EQ(aclRuleCell(c.rule), viaRegex(c.rule));
    }
}

TEST(AclRuleCells, LongRuleTextsNeitherCrashNorStall)
{
    // std::regex overflows the stack on items of this size.
    const std::string key(200000, 'a');
    const std::string counter(200000, 'b');
    // The key and the counter are each 200000 characters. The counter has no closing bracket, so
    // it runs to the end of the text.
    EXPECT_EQ(aclRuleCell("KEY[" + key + "] ACTION[COUNTER: " + counter), key + "\n" + counter);

    // The openings text is 200000 characters with no closing bracket. Scanning to the end from
    // each of its 50000 openings would read about 5·10^9 characters; none of them forms an item,
    // so only "c" is expected.
    std::string openings;
    for (int i = 0; i < 50000; ++i) {
        openings += "KEY[";
    }
    EXPECT_EQ(aclRuleCell(openings + "ACTION[COUNTER: c"), "c") << "openings without a closing bracket";
}

TEST(BufferCells, FiguresInKilobytesAndNanoseconds)
{
    struct Case {
        const char* reason;
        unsigned occupancyUnit;
        unsigned short latencyUnit;
        VyxEvent event;
        std::vector<std::string> expected; // TC ID, TC Usage, Latency, TC Watermark, Latency Watermark
    };
    // Raw events (kind 0) carry saturated watermarks, and aggregated ones (kind 1) carry saturated
    // raw figures. An N/A in those columns shows that each kind ignores the other's fields.
    auto rawEvent = [](uint32_t occupancy, uint32_t latency, uint32_t reasonId) {
        VyxEvent e;
        e.tcValid = 1;
        e.tc = 5;
        e.originalOccupancy = occupancy;
        e.originalLatency = latency;
        e.tcWatermark = 0xFFFF;
        e.latencyWatermark = 0xFFFFFF;
        e.dropReasonId = reasonId;
        e.eventKind = 0;
        return e;
    };
    auto aggEvent = [](uint32_t watermark, uint32_t latencyWatermark, uint32_t reasonId) {
        VyxEvent e;
        e.tcValid = 1;
        e.tc = 255;
        e.originalOccupancy = 0xFFFF;
        e.originalLatency = 0xFFFFFF;
        e.tcWatermark = watermark;
        e.latencyWatermark = latencyWatermark;
        e.dropReasonId = reasonId;
        e.eventKind = 1;
        return e;
    };
    const std::string na = "N/A";
    // Occupancy and watermark cells are the value times (unit / 1024, rounded down) KB: 2048 B
    // gives 2 KB, so 10 shows 20. Latency cells are the value times the ns unit, shown only for
    // reason 506. Saturated 0xFFFF and 0xFFFFFF give 65535 × 4 = 262140 KB and 16777215 × 8 =
    // 134217720 ns.
    const std::vector<Case> cases = {
        {"2 KB per unit", 2048, 8, rawEvent(10, 100, 0), {"5", "20", na, na, na}},
        {"latency only for reason 506", 2048, 8, rawEvent(10, 100, 506), {"5", "20", "800", na, na}},
        {"units below 1 KB round down to 0", 1000, 8, rawEvent(10, 100, 506), {"5", "0", "800", na, na}},
        {"saturated occupancy below 1 KB units", 1000, 8, rawEvent(0xFFFF, 1, 0),
         {"5", "Occupancy > 0 KB", na, na, na}},
        {"KB per unit is rounded down before multiplying", 3000, 1, rawEvent(10, 0, 0), {"5", "20", na, na, na}},
        {"saturated raw figures", 4096, 8, rawEvent(0xFFFF, 0xFFFFFF, 506),
         {"5", "Occupancy > 262140 KB", "Latency > 134217720 ns", na, na}},
        {"products wrap at 32 bits", 4096u * 1024u, 65535, rawEvent(1048577, 16777214, 506),
         {"5", "4096", "4278059010", na, na}},
        {"aggregated watermarks", 2048, 8, aggEvent(10, 100, 506), {"255", na, na, "20", "800"}},
        {"aggregated, other reason", 2048, 8, aggEvent(10, 100, 505), {"255", na, na, "20", na}},
        {"saturated watermarks, unit 1", 2048, 1, aggEvent(0xFFFF, 0xFFFFFF, 506),
         {"255", na, na, "TC Watermark > 131070 KB", "Latency Watermark > 16777215 ns"}},
        {"saturated watermark below 1 KB units", 512, 1, aggEvent(0xFFFF, 0, 0),
         {"255", na, na, "TC Watermark > 0 KB", na}},
    };
    // Wrap traced: 4194304 B is 4096 KB per unit, and 1048577 × 4096 = 2^32 + 4096, which shows
    // 4096. 16777214 × 65535 modulo 2^32 is 4278059010.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + ": units " + std::to_string(c.occupancyUnit) + " B, " +
                     std::to_string(c.latencyUnit) + " ns");
        // The units are bytes and nanoseconds per raw count.
        VyxBufferTableFormatter formatter(c.occupancyUnit, c.latencyUnit);
        formatter.addEntry(c.event, 12);
        auto rows = dataRows(formatter.toString());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], "12");
        // Column 0 is the row number passed to addEntry().
        EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 1, rows[0].end()), c.expected);
    }
}

// The event sets an occupancy but neither tcValid nor eventKind, and the formatter adds no row for
// it.
TEST(BufferCells, EventsWithoutDetailsAddNoRow)
{
    VyxBufferTableFormatter formatter(2048, 8);
    VyxEvent e;
    e.originalOccupancy = 10;
    formatter.addEntry(e, 1);
    EXPECT_TRUE(dataRows(formatter.toString()).empty());
}

// Each setter overwrites the cell. tcWatermark 3 at 2 KB per unit gives 6, and occupancy is N/A
// for a kind-1 event. The latency watermark appears only once dropReasonId is 506: 2 × 8 = 16 ns.
TEST(BufferCells, SettersReplaceTheWholeCell)
{
    VyxBufferTableFormatter formatter(2048, 8);
    VyxEvent e;
    e.eventKind = 1;
    e.tcWatermark = 3;
    std::string cell = "previous text";
    formatter.setOriginalTcWatermark(cell, e);
    EXPECT_EQ(cell, "6");
    formatter.setOriginalOccupancy(cell, e);
    EXPECT_EQ(cell, "N/A");
    formatter.setOriginalLatencyWatermark(cell, e);
    EXPECT_EQ(cell, "N/A");
    e.dropReasonId = 506;
    e.latencyWatermark = 2;
    formatter.setOriginalLatencyWatermark(cell, e);
    EXPECT_EQ(cell, "16");
    formatter.setOriginalLatency(cell, e);
    EXPECT_EQ(cell, "N/A");
}

} // namespace
