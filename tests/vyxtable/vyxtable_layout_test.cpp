// Exact rendered text of every table layout with a few rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "fake_names.h"
#include "table_text.h"
#include "vyxtable.h"

namespace {

using vyx::test::FakeIfNameCache;
using vyx::test::FakeNetDB;

// Each test gets fresh fakes; with them port 1 renders as swp1 and port 22 as 22 (ssh), as the
// expected texts show.
class TableLayoutTest : public ::testing::Test {
protected:
    FakeNetDB netDb;
    FakeIfNameCache ifNames;
};

TEST_F(TableLayoutTest, RawTableRendersTaggedFrameAndBufferDropWithoutPacket)
{
    VyxRawTableFormatter formatter(netDb, ifNames);

    VyxRawEvent tagged;
    // Zero seconds and 5,000,000 nanoseconds render as 70/01/01 00:00:00.005, the epoch with
    // milliseconds in three digits.
    tagged.timestamp = {0, 5000000};
    tagged.ingressPort = 1;
    tagged.egressPort = 7; // not shown: only BUFFER drops name the egress port
    tagged.dropGroup = VYX_DROP_REASON_GROUP_L2_E;
    tagged.reason.severity = VYX_SEVERITY_WARN_E;
    tagged.reason.description = "Source MAC is multicast";
    tagged.reason.recommendedAction = "Bad packet was received from the peer";
    // The first MAC lands in the dMAC column and the second in sMAC; the VLAN tag 100 makes the
    // EthType cell Dot1Q, and protocol 6 renders as tcp.
    tagged.packet = vyx::test::ipv4Frame({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e},
                                         100, {10, 0, 0, 1}, {10, 0, 0, 2}, 6, 22, 40000, 64);

    VyxRawEvent buffer;
    buffer.timestamp = {std::numeric_limits<time_t>::max(), 0}; // gmtime cannot convert it
    buffer.ingressPort = 2;
    buffer.egressPort = 3;
    // With no packet bytes every frame cell, the severity and the reason render N/A, while the
    // unconvertible timestamp leaves its cell blank.
    buffer.dropGroup = VYX_DROP_REASON_GROUP_BUFFER_E;

    // addEntry returns the number of rows in the table after the call.
    EXPECT_EQ(formatter.addEntry(tagged), 1);
    EXPECT_EQ(formatter.addEntry(buffer), 2);

    // The Drop Group title wraps onto a second header line, and the reason cell joins description
    // and action with " - " and wraps at 50 characters, so one entry can fill two text lines;
    // every line is padded to the full width.
    const std::string expected =
        "#  Timestamp              sPort  dPort  VLAN  sMAC               dMAC               EthType  Src IP:Port        Dst IP:Port     IP Proto  Drop    Severity  Drop reason - Recommended action                  \n"
        "                                                                                                                                          Group                                                               \n"
        "-- ---------------------- ------ ------ ----- ------------------ ------------------ -------- ------------------ --------------- --------- ------- --------- --------------------------------------------------\n"
        "1  70/01/01 00:00:00.005  swp1   N/A    100   00:1a:2b:3c:4d:5e  ff:ff:ff:ff:ff:ff  Dot1Q    10.0.0.1:22 (ssh)  10.0.0.2:40000  tcp       L2      Warn      Source MAC is multicast - Bad packet was received \n"
        "                                                                                                                                                            from the peer                                     \n"
        "2                         swp2   swp3   N/A   N/A                N/A                N/A      N/A                N/A             N/A       BUFFER  N/A       N/A                                               \n";
    EXPECT_EQ(formatter.toString(), expected);
    // rendering leaves the rows as they are
    EXPECT_EQ(formatter.toString(), expected);
}

// With no rows each column is as wide as its title, yet the raw table still breaks Drop Group onto
// two lines.
TEST_F(TableLayoutTest, EmptyTablesRenderTheirHeaderRowAlone)
{
    VyxRawTableFormatter raw(netDb, ifNames);
    VyxAggTableFormatter packet(netDb, ifNames, false);
    // true selects the L1 port layout, false the packet flow layout.
    VyxAggTableFormatter l1(netDb, ifNames, true);
    VyxAclRuleTableFormatter acl;
    VyxBufferTableFormatter buffer(2048, 8);

    EXPECT_EQ(raw.toString(),
              "#  Timestamp  sPort  dPort  VLAN  sMAC  dMAC  EthType  Src IP:Port  Dst IP:Port  IP Proto  Drop   Severity  Drop reason - Recommended action \n"
              "                                                                                           Group                                             \n"
              "-- ---------- ------ ------ ----- ----- ----- -------- ------------ ------------ --------- ------ --------- ---------------------------------\n");
    EXPECT_EQ(packet.toString(),
              "#  sPort  VLAN  sMAC  dMAC  EthType  Src IP:Port  Dst IP:Port  IP Proto  Count  Severity  Drop reason - Recommended action \n"
              "-- ------ ----- ----- ----- -------- ------------ ------------ --------- ------ --------- ---------------------------------\n");
    EXPECT_EQ(l1.toString(),
              "#  Port  State  Down Reason - Recommended Action  State Change  Symbol Error  FCS Error \n"
              "-- ----- ------ --------------------------------- ------------- ------------- ----------\n");
    EXPECT_EQ(acl.toString(), "#  Table Name  Rule \n-- ----------- -----\n");
    EXPECT_EQ(buffer.toString(),
              "#  TC ID  TC Usage [KB]  Latency [nanoseconds]  TC Watermark [KB]  Latency Watermark [nanoseconds] \n"
              "-- ------ -------------- ---------------------- ------------------ --------------------------------\n");
}

TEST_F(TableLayoutTest, PacketLayoutRendersFlowsAndSkipsPortEvents)
{
    VyxAggTableFormatter formatter(netDb, ifNames, false);

    VyxAggregatedEvent flow;
    flow.port = 1;
    flow.vlan = 100;
    const uint8_t smac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    std::copy(smac, smac + 6, flow.smac);
    std::fill(flow.dmac, flow.dmac + 6, 0xff);
    flow.ethType = 0x0800;
    flow.srcIp = "10.0.0.1";
    flow.dstIp = "10.0.0.2";
    flow.ipProto = 6;
    flow.srcPort = 22;
    flow.dstPort = 40000;
    // This is 2^32 + 5, rendered in full as 4294967301, so the count is not cut to 32 bits.
    flow.count = 4294967301ULL;
    flow.reason.severity = VYX_SEVERITY_ERROR_E;
    flow.reason.description = "Source MAC is multicast";

    VyxAggregatedEvent noIp;
    noIp.port = 4;
    // 0x88CC renders as LLDP here and 0x0800 as IPv4 through the fake name database.
    noIp.ethType = 0x88CC;
    // noIpInfo makes the IP and protocol cells N/A even though addresses and a protocol are set;
    // the unset VLAN renders N/A and the unset MACs as zeros.
    noIp.noIpInfo = true;
    noIp.srcIp = "10.0.0.9";
    noIp.dstIp = "10.0.0.8";
    noIp.ipProto = 17;
    noIp.count = 1;
    noIp.reason.severity = VYX_SEVERITY_NOTICE_E;
    noIp.reason.description = "N/A";

    VyxAggregatedEvent port;
    port.type = AggEventType::L1;
    port.port = 5;

    EXPECT_EQ(formatter.addEntry(flow), 1);
    // A skipped event leaves the count at 1 and takes no row number, so noIp becomes row 2.
    EXPECT_EQ(formatter.addEntry(port), 1) << "a port event has no place in the packet layout";
    EXPECT_EQ(formatter.addEntry(noIp), 2);

    EXPECT_EQ(formatter.toString(),
              "#  sPort  VLAN  sMAC               dMAC               EthType  Src IP:Port        Dst IP:Port     IP Proto  Count       Severity  Drop reason - Recommended action \n"
              "-- ------ ----- ------------------ ------------------ -------- ------------------ --------------- --------- ----------- --------- ---------------------------------\n"
              "1  swp1   100   00:1a:2b:3c:4d:5e  ff:ff:ff:ff:ff:ff  IPv4     10.0.0.1:22 (ssh)  10.0.0.2:40000  tcp       4294967301  Error     Source MAC is multicast          \n"
              "2  swp4   N/A   00:00:00:00:00:00  00:00:00:00:00:00  LLDP     N/A                N/A             N/A       1           Notice    N/A                              \n");
}

TEST_F(TableLayoutTest, L1LayoutRendersPortsAndSkipsFlowEvents)
{
    VyxAggTableFormatter formatter(netDb, ifNames, true);

    VyxAggregatedEvent down;
    down.type = AggEventType::L1;
    down.port = 1;
    down.portUp = false;
    // Reason and description join with " - " and wrap at 56 characters onto a second line.
    down.downReason = "Link partner down";
    down.downDescription = "Check the cable and the transceiver of the peer port";
    down.stateChangeCount = 2;
    down.symbolErrorCount = UINT64_MAX;
    down.fcsErrorCount = (1ULL << 32) + 7;

    // An up port with no counts set shows 0 in all three counter cells.
    VyxAggregatedEvent up;
    up.type = AggEventType::L1;
    up.port = 2;
    up.portUp = true;
    up.downReason = "N/A";
    up.downDescription = "N/A";

    VyxAggregatedEvent flow;
    flow.port = 3;

    EXPECT_EQ(formatter.addEntry(down), 1);
    // The flow event keeps its default type and is skipped, so the up port becomes row 2.
    EXPECT_EQ(formatter.addEntry(flow), 1) << "a flow event has no place in the L1 layout";
    EXPECT_EQ(formatter.addEntry(up), 2);

    EXPECT_EQ(formatter.toString(),
              "#  Port  State  Down Reason - Recommended Action                         State Change  Symbol Error  FCS Error \n"
              "-- ----- ------ -------------------------------------------------------- ------------- ------------- ----------\n"
              "1  swp1  Down   Link partner down - Check the cable and the transceiver  2             -1            7         \n"
              "                of the peer port                                                                               \n"
              "2  swp2  Up     N/A                                                      0             0             0         \n");
}

TEST_F(TableLayoutTest, AclTableShowsRuleItemsUnderTheMainRowNumber)
{
    VyxAclRuleTableFormatter formatter;

    VyxEvent matched;
    matched.aclTableName = "INGRESS_TABLE";
    // Only the items are listed, one per line: KEY[a] and KEY[b] give a and b, ACTION[COUNTER: c]
    // gives c, while RULE_1, PRIO 10 and ACTION[DROP] give nothing.
    matched.aclRule = "RULE_1 KEY[a] PRIO 10 KEY[b] ACTION[DROP] ACTION[COUNTER: c]";
    VyxEvent noItems;
    noItems.aclTableName = "N/A";
    // A rule with no items renders an empty Rule cell, whereas the event with nothing set renders
    // N/A in both cells.
    noItems.aclRule = "PRIO 10";
    VyxEvent noDetails;

    // The row number is the one passed in, so numbering may skip, here from 2 to 4.
    formatter.addEntry(matched, 1);
    formatter.addEntry(noItems, 2);
    formatter.addEntry(noDetails, 4);

    EXPECT_EQ(formatter.toString(),
              "#  Table Name     Rule \n"
              "-- -------------- -----\n"
              "1  INGRESS_TABLE  a    \n"
              "                  b    \n"
              "                  c    \n"
              "2  N/A                 \n"
              "4  N/A            N/A  \n");
}

TEST_F(TableLayoutTest, BufferTableShowsFiguresOfEachRecordKindAndSkipsEventsWithoutDetails)
{
    // The constructor's 2048 and 8 scale the records: occupancy 10 shows as 20 KB (10 × 2048
    // bytes) and latency 100 as 800 ns (100 × 8).
    VyxBufferTableFormatter formatter(2048, 8);

    VyxEvent raw;
    raw.tc = 3;
    raw.tcValid = 1;
    raw.originalOccupancy = 10;
    raw.originalLatency = 100;
    raw.tcWatermark = 0xFFFF;
    raw.latencyWatermark = 0xFFFFFF;
    raw.dropReasonId = 506;
    // Kind 0 shows usage and latency and leaves the watermarks N/A; kind 1 below does the reverse.
    raw.eventKind = 0;

    VyxEvent none; // a drop of another group carries no buffer details

    VyxEvent aggregated;
    aggregated.tc = 255;
    aggregated.tcValid = 1;
    aggregated.originalOccupancy = 0xFFFF;
    aggregated.originalLatency = 0xFFFFFF;
    // All-ones watermarks are shown as bounds: 0xFFFF × 2048 bytes is 131070 KB and 0xFFFFFF × 8
    // is 134217720 ns, each printed after ">".
    aggregated.tcWatermark = 0xFFFF;
    aggregated.latencyWatermark = 0xFFFFFF;
    aggregated.dropReasonId = 506;
    aggregated.eventKind = 1;

    formatter.addEntry(raw, 1);
    // An event without tcValid gives no row, so row 2 is absent from the text.
    formatter.addEntry(none, 2);
    formatter.addEntry(aggregated, 3);

    EXPECT_EQ(formatter.toString(),
              "#  TC ID  TC Usage [KB]  Latency [nanoseconds]  TC Watermark [KB]         Latency Watermark [nanoseconds]  \n"
              "-- ------ -------------- ---------------------- ------------------------- ---------------------------------\n"
              "1  3      20             800                    N/A                       N/A                              \n"
              "3  255    N/A            N/A                    TC Watermark > 131070 KB  Latency Watermark > 134217720 ns \n");
}

} // namespace
