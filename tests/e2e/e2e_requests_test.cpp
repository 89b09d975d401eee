// Every verb and mode of vyxd through the real vyxcli, drops injected through the library's feed,
// replies compared whole.
#include <signal.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "usockseqpacket.h"

namespace {

using e2e::Outcome;
using e2e::Stage;

// Reads the kernel's interface index of a port from sysfs; SetUp stores the one of swp1, and the
// drop records put it into ingress_port so that the daemon shows the row under that port's name.
std::string ifIndex(const std::string& port) {
    std::string text = e2e::readFile("/sys/class/net/" + port + "/ifindex");
    // Trailing newlines and spaces are stripped so that the index can go straight into the JSON of
    // a drop record.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// "\nSample Window : A - B\n\n" with both times in the daemon's form, taken off the front.
std::string withoutSampleWindow(const std::string& reply) {
    // The times of the window change from run to run, so the whole prefix is matched by pattern
    // and cut off instead of compared. Each time looks like 2023/11/14 22:13:20.123, with
    // milliseconds. The pattern is built once, because it is static.
    static const std::regex window(
        "^\nSample Window : \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} - "
        "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\n\n");
    std::smatch m;
    if (!std::regex_search(reply, m, window)) {
        // When there is no window, the marked text is returned instead of an empty one. The
        // caller's EXPECT_EQ then fails and prints the reply that came back.
        return "NO SAMPLE WINDOW: " + reply;
    }
    // The pattern is anchored at the start, so the length of the whole match is exactly the number
    // of bytes to drop from the front.
    return reply.substr(static_cast<size_t>(m.length(0)));
}

// Sends one raw request record and collects the reply records until the daemon closes.
std::string rawRequest(const std::string& record) {
    // Talks to the socket directly rather than through vyxcli, so that records vyxcli would never
    // build, including malformed ones, reach the daemon as written.
    USockSeqPacket client;
    client.connect(Stage::kSocket);
    client.setTimeout(5);
    // an empty record needs a send of its own: the transport sends nothing for an empty text
    const bool sent = record.empty() ? ::send(client.getFd(), "", 0, MSG_NOSIGNAL) == 0 : client.send(record);
    // The marker text takes the place of a reply, so a failed send shows up as a mismatch in the
    // caller's comparison.
    if (!sent) {
        return "SEND FAILED";
    }
    std::string reply;
    // Pieces are appended in arrival order. The loop ends on the first failed receive or the first
    // empty piece, and whatever has come in by then is the reply.
    for (;;) {
        std::string piece;
        if (!client.recv(piece) || piece.empty()) {
            return reply;
        }
        reply += piece;
    }
}

// The "getchannels" member of one channel of the channel file.
std::string channelJson(const std::string& name, const std::string& group, int id, bool last) {
    // Rebuilds the tab-indented text the daemon is expected to give for one channel. Only the last
    // member omits the trailing comma, and every channel has polling_interval 3.
    return "\t\"" + name + "\" : \n\t{\n\t\t\"drop_category_list\" : \n\t\t[\n\t\t\t\"" + group +
           "\"\n\t\t],\n\t\t\"id\" : " + std::to_string(id) +
           ",\n\t\t\"polling_interval\" : 3,\n\t\t\"type\" : \"VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E\"\n\t}" +
           (last ? "\n" : ",\n");
}

// One daemon (revision 3, the channels of a switch, two ports) for the whole suite.
class Requests : public testing::Test {
protected:
    // Outside the sandbox nothing is built, so stage stays null and SetUp skips every test. The
    // ports are made before the stage, and TearDownTestSuite deletes them in the opposite order.
    static void SetUpTestSuite() {
        if (!e2e::sandboxed()) {
            return;
        }
        ports = new e2e::Ports(2);
        stage = new Stage();
        stage->writeChannels({{"acl", {"ACL"}},
                              {"buffer", {"BUFFER"}},
                              {"l2", {"L2"}},
                              {"l3", {"L3"}},
                              {"layer-1", {"L1"}},
                              {"tunnel", {"TUNNEL"}}});
        // Units the buffer rows are scaled by. An occupancy of 10 shows as 10 * 2048 bytes = 20
        // KB, a latency of 100 shows as 100 * 8 = 800 ns, and a tc_watermark of 65535 gives 65535
        // * 2048 / 1024 = 131070 KB.
        e2e::writeFile(stage->qzSim() + "/switch.json", R"({"span": {"occupancy_unit": 2048, "latency_unit": 8}})");
        stage->startDaemon({}, {"KZR_REVISION=3"});
    }

    static void TearDownTestSuite() {
        delete stage;
        stage = nullptr;
        delete ports;
        ports = nullptr;
    }

    // The daemon is shared by every test, so each test starts with an empty log and an empty
    // trace.log. MissingChannelBeforeOrAfterAKnownOne reads that trace and must see only its own
    // library calls.
    void SetUp() override {
        if (stage == nullptr) {
            GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
        }
        ASSERT_TRUE(ports->ok());
        ASSERT_TRUE(stage->daemon().running()) << stage->daemon().err();
        stage->log().clear();
        e2e::writeFile(stage->vyxSim() + "/trace.log", "");
        swp1 = ifIndex("swp1");
    }

    // Drops a test left unread would show up as extra rows in the next test's pull, so they are
    // cleared, along with the fail file.
    void TearDown() override {
        if (stage != nullptr) {
            ::unlink((stage->vyxSim() + "/fail").c_str());
            e2e::clearDrops(stage->vyxSim());
        }
    }

    // Uses EXPECT rather than ASSERT for the exit, so the output is still returned and the
    // caller's comparison runs and prints it.
    static std::string pull(const std::vector<std::string>& args) {
        const Outcome o = stage->cli(args);
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.status, 0) << o.err;
        return o.out;
    }

    // An L2 drop of a UDP frame on swp1 from 10.1.1.1:53 to 10.2.2.2:4242.
    std::string l2Drop(long sec, long nsec, const char* description = "Source MAC is multicast") const {
        return e2e::rawDrop("L2", e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242), sec, nsec,
                            "\"ingress_port\":" + swp1 + ",\"reason\":{\"id\":7,\"description\":\"" + description +
                                "\",\"severity\":2,\"action\":\"Check the sender\"}");
    }

    // Static, so one daemon and one set of ports serve the whole suite. Both stay null when the
    // suite runs outside the sandbox.
    static e2e::Ports* ports;
    static Stage* stage;
    std::string swp1;
};

e2e::Ports* Requests::ports = nullptr;
Stage* Requests::stage = nullptr;

// Rows follow feed order. 1700000000 s is 2023-11-14 22:13:20 UTC, and the nanoseconds are cut to
// milliseconds: 123456789 ns gives .123 and 5000000 ns gives .005.
TEST_F(Requests, RawPullShowsEveryDropInFeedOrder) {
    stage->feed({l2Drop(1700000000, 123456789), l2Drop(1700000001, 5000000, "VLAN tag mismatch")});
    const std::string want =
        "#  Timestamp              sPort  dPort  VLAN  sMAC               dMAC               EthType  Src IP:Port           Dst IP:Port    IP Proto  Drop   Severity  Drop reason - Recommended action           \n"
        "                                                                                                                                            Group                                                       \n"
        "-- ---------------------- ------ ------ ----- ------------------ ------------------ -------- --------------------- -------------- --------- ------ --------- -------------------------------------------\n"
        "1  23/11/14 22:13:20.123  swp1   N/A    N/A   00:11:22:33:44:55  00:aa:bb:cc:dd:ee  IPv4     10.1.1.1:53 (domain)  10.2.2.2:4242  udp       L2     Warn      Source MAC is multicast - Check the sender \n"
        "2  23/11/14 22:13:21.005  swp1   N/A    N/A   00:11:22:33:44:55  00:aa:bb:cc:dd:ee  IPv4     10.1.1.1:53 (domain)  10.2.2.2:4242  udp       L2     Warn      VLAN tag mismatch - Check the sender       \n";
    EXPECT_EQ(pull({"-c", "l2"}), want);
    // drained: a second pull has no rows
    const std::string again = pull({"-c", "l2"});
    // Three lines means the two title lines and the separator, with no row: the first pull drained
    // both drops.
    EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 3) << again;
}

// An aggregate record carries its own count (42). Severity 3 shows as Error and port 80 as (http).
TEST_F(Requests, AggregatedPullShowsTheSampleWindowAndFlows) {
    stage->feed({"{\"group\":\"L3\",\"kind\":\"aggregate\",\"port\":" + swp1 +
                 ",\"src_ip\":\"10.0.0.1\",\"dst_ip\":\"10.0.0.2\",\"ip_proto\":6,\"src_port\":1234,\"dst_port\":80,"
                 "\"vlan\":10,\"ethertype\":2048,\"smac\":\"00:11:22:33:44:55\",\"dmac\":\"00:aa:bb:cc:dd:ee\","
                 "\"count\":42,\"reason\":{\"id\":5,\"description\":\"TTL expired\",\"severity\":3,\"action\":\"Fix routing\"}}",
                 // a raw drop of the same channel is not shown in aggregated mode, and stays drained
                 e2e::rawDrop("L3", e2e::udpFrame("10.0.0.1", "10.0.0.2", 1, 2), 1700000000, 0)});
    const std::string want =
        "#  sPort  VLAN  sMAC               dMAC               EthType  Src IP:Port    Dst IP:Port         IP Proto  Count  Severity  Drop reason - Recommended action \n"
        "-- ------ ----- ------------------ ------------------ -------- -------------- ------------------- --------- ------ --------- ---------------------------------\n"
        "1  swp1   10    00:11:22:33:44:55  00:aa:bb:cc:dd:ee  IPv4     10.0.0.1:1234  10.0.0.2:80 (http)  tcp       42     Error     TTL expired - Fix routing        \n";
    EXPECT_EQ(withoutSampleWindow(pull({"-c", "l3", "-a"})), want);
}

// The Rules Info block splits the rule text: each KEY[...] and the COUNTER of ACTION[...] gets a
// line of its own, and the rule's name is not shown.
TEST_F(Requests, AclAloneAddsRulesInfo) {
    const std::string acl = e2e::rawDrop(
        "ACL", e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242), 1700000000, 0,
        "\"ingress_port\":" + swp1 + ",\"acl_value\":9,\"acl_table\":\"DATAACL\","
        "\"acl_rule\":\"RULE_1 KEY[SRC_IP: 10.1.1.1/32] KEY[L4_DST_PORT: 4242] ACTION[COUNTER: rule1_counter]\","
        "\"reason\":{\"id\":3,\"description\":\"ACL deny\",\"severity\":1,\"action\":null}");
    stage->feed({acl});
    const std::string alone = pull({"-c", "acl"});
    EXPECT_EQ(alone.substr(alone.find("\nRules Info\n")), "\n"
        "Rules Info\n"
        "#  Table Name  Rule                \n"
        "-- ----------- --------------------\n"
        "1  DATAACL     SRC_IP: 10.1.1.1/32 \n"
        "               L4_DST_PORT: 4242   \n"
        "               rule1_counter       \n") << alone;

    stage->feed({acl, l2Drop(1700000000, 0)});
    const std::string both = pull({"-c", "acl", "-c", "l2"});
    // With a second channel in the same pull the block is left out. Five lines are the three lines
    // of the head plus the two rows.
    EXPECT_EQ(both.find("Rules Info"), std::string::npos) << both;
    EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 5) << "two rows: " << both;
}

TEST_F(Requests, BufferAloneAddsBufferInfo) {
    stage->feed({e2e::rawDrop("BUFFER", e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242), 1700000000, 0,
                              "\"ingress_port\":" + swp1 + ",\"egress_port\":" + swp1 +
                                  ",\"tc\":3,\"tc_valid\":1,\"occupancy\":10,\"latency\":100,"
                                  "\"reason\":{\"id\":506,\"description\":\"Queue latency\",\"severity\":3,\"action\":null}"),
});
    // In the raw table, occupancy 10 and latency 100 become 20 KB and 800 ns through the units in
    // switch.json, and the watermarks show N/A.
    const std::string raw = pull({"-c", "buffer"});
    EXPECT_EQ(raw.substr(raw.find("\nBuffer Info\n")), "\n"
        "Buffer Info\n"
        "#  TC ID  TC Usage [KB]  Latency [nanoseconds]  TC Watermark [KB]  Latency Watermark [nanoseconds] \n"
        "-- ------ -------------- ---------------------- ------------------ --------------------------------\n"
        "1  3      20             800                    N/A                N/A                             \n") << raw;
    stage->feed({"{\"group\":\"BUFFER\",\"kind\":\"aggregate\",\"port\":" + swp1 +
                 ",\"tc_valid\":1,\"tc\":5,\"tc_watermark\":65535,\"latency_watermark\":7,\"count\":3,"
                 "\"reason\":{\"id\":506,\"description\":\"Queue latency\",\"severity\":3,\"action\":null}}"});
    // In the aggregated table, a tc_watermark of 65535 is shown as a bound, "> 131070 KB", and a
    // latency_watermark of 7 shows as 7 * 8 = 56 ns.
    const std::string agg = pull({"-c", "buffer", "-a"});
    EXPECT_EQ(agg.substr(agg.find("\nBuffer Info\n")), "\n"
        "Buffer Info\n"
        "#  TC ID  TC Usage [KB]  Latency [nanoseconds]  TC Watermark [KB]         Latency Watermark [nanoseconds] \n"
        "-- ------ -------------- ---------------------- ------------------------- --------------------------------\n"
        "1  5      N/A            N/A                    TC Watermark > 131070 KB  56                              \n") << agg;
}

// "a-missing" sorts before l2 and "zz-missing" after it, so a name that is checked only when its
// turn comes would be caught in at least one of the two orders.
TEST_F(Requests, MissingChannelBeforeOrAfterAKnownOne) {
    // Every name is checked before anything is drained, so a mistyped name costs no drops
    // whichever way it sorts.
    stage->feed({l2Drop(1700000000, 0)});
    EXPECT_EQ(pull({"-c", "l2", "-c", "a-missing"}), "Channel a-missing does not exist\n");
    EXPECT_EQ(pull({"-c", "zz-missing", "-c", "l2"}), "Channel zz-missing does not exist\n");
    // If the trace held any vyx_user_channel_pull call, a channel would have been drained before
    // the bad name was reported.
    for (const std::string& line : stage->vyxTrace()) {
        EXPECT_EQ(line.find("vyx_user_channel_pull"), std::string::npos) << "nothing drained: " << line;
    }
    const std::string after = pull({"-c", "l2"});
    // Four lines are the three lines of the head plus the one drop that was fed before the two
    // failed requests.
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 4) << "the drop is still there: " << after;
}

// Each row gives a record, the exact reply expected for it, and whether the daemon logs "Invalid
// CLI request:" with that record. Only the three malformed records that contain a piece without
// one = sign are logged.
TEST_F(Requests, InvalidRequests) {
    struct Row {
        std::string record;
        std::string reply;
        bool logged;
        const char* why;
    };
    const std::vector<Row> rows = {
        {"request=pull channel", "Invalid request\n", true, "a piece without ="},
        {"request=pull channel=a=b", "Invalid request\n", true, "a piece with two ="},
        {"pcap=true request=pull x", "Invalid request\n", true, "no pcap file for a bad request"},
        {"", "Invalid request\n", false, "empty record"},
        {"channel=l2", "Invalid request\n", false, "no verb"},
        {"request=bogus", "Invalid requestbogus\n", false, "unknown verb"},
        {"request=Pull channel=l2", "Invalid requestPull\n", false, "verbs are case-sensitive"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.why) + ": [" + row.record + "]");
        stage->log().clear();
        EXPECT_EQ(rawRequest(row.record), row.reply);
        EXPECT_EQ(stage->log().contains(LOG_ERR, "Invalid CLI request: " + row.record), row.logged)
            << stage->log().dump();
    }
    // grep -q exits with 1 when no file name in the folder contains "pcap", so the pcap=true
    // request left no capture behind.
    EXPECT_EQ(e2e::shell("ls /var/log/brevalon/vyx | grep -q pcap"), 1) << "no pcap file was made";
    EXPECT_TRUE(stage->daemon().running());
}

// The ids 1 to 6 follow the alphabetical order of the channel names written in SetUpTestSuite.
TEST_F(Requests, GetChannelsAndDump) {
    const std::string channels = pull({"-g", "1"});
    EXPECT_EQ(channels, "{\n" + channelJson("acl", "ACL", 1, false) + channelJson("buffer", "BUFFER", 2, false) +
                            channelJson("l2", "L2", 3, false) + channelJson("l3", "L3", 4, false) +
                            channelJson("layer-1", "L1", 5, false) + channelJson("tunnel", "TUNNEL", 6, true) +
                            "}\n");
    const std::string dump = pull({"-d"});
    // rfind with position 0 only matches at the start, so this checks that the dump begins with
    // the parameter header.
    EXPECT_EQ(dump.rfind("=== libvyx: library parameters ===\n", 0), 0u) << dump;
    EXPECT_NE(dump.find("groups: TUNNEL enabled"), std::string::npos) << dump;
}

// The capture file named on the reply's first line, read back by tshark.
std::string pcapPathOf(const std::string& reply) {
    // Matches the line only at the very start of the reply and captures the path, allowing an
    // optional extra "_<digits>" before ".pcap". The result is empty when there is no such line,
    // and the ASSERT_FALSE after each call stops the test there.
    static const std::regex line("^\nPCAP file path : (/var/log/brevalon/vyx/vyx_user_\\d{4}(_\\d\\d){5}(_\\d+)?\\.pcap)\n\n");
    std::smatch m;
    return std::regex_search(reply, m, line) ? m.str(1) : std::string();
}

std::string tshark(const std::string& file, const std::string& fields) {
    const std::string out = file + ".txt";
    // tshark's output goes to a .txt file next to the capture and its stderr is dropped, so an
    // unreadable file gives an empty string.
    e2e::shell("tshark -r " + file + " -T fields " + fields + " > " + out + " 2>/dev/null");
    return e2e::readFile(out);
}

TEST_F(Requests, PcapFileHoldsOneRecordPerRow) {
    stage->feed({l2Drop(1700000000, 123456789), l2Drop(1700000001, 5000000)});
    const std::string plain = pull({"-c", "l2", "-p", "-m"});
    const std::string plainFile = pcapPathOf(plain);
    ASSERT_FALSE(plainFile.empty()) << plain;
    EXPECT_NE(plain.find("\n1  23/11/14 22:13:20.123  swp1"), std::string::npos) << plain;
    EXPECT_NE(plain.find("\n2  23/11/14 22:13:21.005  swp1"), std::string::npos) << plain;
    // With -m each record holds only the 64-byte frame. Its time has microsecond precision, so
    // 123456789 ns reads back as .123456000.
    EXPECT_EQ(tshark(plainFile, "-e frame.len -e ip.src -e ip.dst -e udp.srcport -e udp.dstport -e frame.time_epoch"),
              "64\t10.1.1.1\t10.2.2.2\t53\t4242\t1700000000.123456000\n"
              "64\t10.1.1.1\t10.2.2.2\t53\t4242\t1700000001.005000000\n");

    // with metadata: marker, info block, the texts, then the 64 frame bytes
    stage->feed({l2Drop(1700000000, 0)});
    const std::string meta = pull({"-c", "l2", "-p"});
    const std::string metaFile = pcapPathOf(meta);
    ASSERT_FALSE(metaFile.empty()) << meta;
    EXPECT_NE(metaFile, plainFile);
    // Without -m the metadata comes before the frame, so one record grows to 151 bytes and tshark
    // sees a user link type.
    EXPECT_EQ(tshark(metaFile, "-e frame.len -e frame.protocols"), "151\tuser_dlt:data\n");
    const std::string bytes = e2e::readFile(metaFile);
    EXPECT_NE(bytes.find("Brevalon VYX\x06\x17\x07\x03" "1.0\x08\x04Warn\x09\x10" "Check the sender\x01\x04swp1\x02\x03N/A"
                         "\x03\x02" "64\x04\x02L2\x05\x17Source MAC is multicast"),
              std::string::npos);

    // aggregated with a pcap file: the table shows flows, the file still gets every packet
    stage->feed({l2Drop(1700000002, 0)});
    // With -a and -p together, the reply is the aggregated table with its sample window, while the
    // file still gets the raw packet with its own time.
    const std::string agg = pull({"-c", "l2", "-a", "-p", "-m"});
    const std::string aggFile = pcapPathOf(agg);
    ASSERT_FALSE(aggFile.empty()) << agg;
    EXPECT_NE(agg.find("\nSample Window : "), std::string::npos) << agg;
    EXPECT_EQ(tshark(aggFile, "-e ip.src -e frame.time_epoch"), "10.1.1.1\t1700000002.000000000\n");
}

// The first pull lists every port with zero counters. After that, only ports whose state changed
// get a row, with the number of changes.
TEST_F(Requests, LayerOneRowsReportPortChanges) {
    const std::string first = withoutSampleWindow(pull({"-c", "layer-1", "-a"}));
    EXPECT_EQ(first,
              "#  Port  State  Down Reason - Recommended Action  State Change  Symbol Error  FCS Error \n"
              "-- ----- ------ --------------------------------- ------------- ------------- ----------\n"
              "1  swp1  Up     N/A                               0             0             0         \n"
              "2  swp2  Up     N/A                               0             0             0         \n");
    ASSERT_EQ(e2e::shell("ip link set swp2 down"), 0);
    const std::string changed = withoutSampleWindow(pull({"-c", "layer-1", "-a"}));
    EXPECT_EQ(changed,
              "#  Port  State  Down Reason - Recommended Action  State Change  Symbol Error  FCS Error \n"
              "-- ----- ------ --------------------------------- ------------- ------------- ----------\n"
              "1  swp2  Down   N/A                               1             0             0         \n");
    const std::string quiet = withoutSampleWindow(pull({"-c", "layer-1", "-a"}));
    // Two lines are the head alone: the change of swp2 was shown once and is not repeated.
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), '\n'), 2) << "nothing changed since: " << quiet;
    ASSERT_EQ(e2e::shell("ip link set swp2 up"), 0);
    // swp2 is brought back up and that change is pulled now, so the shared daemon has no pending
    // port change for the next test.
    pull({"-c", "layer-1", "-a"});
}

TEST_F(Requests, LibraryFailureOnPullKeepsTheDrops) {
    stage->feed({l2Drop(1700000000, 0)});
    stage->failVyx("vyx_user_channel_pull 1 1\n");
    const std::string failed = pull({"-c", "l2"});
    // Four lines are the three lines of the head and the failure line, with no row.
    EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 4) << "no rows: " << failed;
    const std::string line = "Failed to pull channel l2, status 1\n";
    EXPECT_EQ(failed.substr(failed.size() - std::min(failed.size(), line.size())), line) << failed;
    EXPECT_TRUE(stage->log().contains(LOG_ERR, "Failed to pull channel l2, status 1")) << stage->log().dump();
    const std::string later = pull({"-c", "l2"});
    // The drop the failed pull left in the library comes out on the next pull, with its original
    // time.
    EXPECT_NE(later.find("\n1  23/11/14 22:13:20.000  swp1"), std::string::npos) << later;
}

TEST_F(Requests, NewestConnectionWins) {
    USockSeqPacket older;
    older.connect(Stage::kSocket);
    older.setTimeout(5);
    // The pauses put the two connections in a known order at the daemon before either of them
    // sends anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    USockSeqPacket newer;
    newer.connect(Stage::kSocket);
    newer.setTimeout(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::send(older.getFd(), "request=getchannels", 19, MSG_NOSIGNAL);
    std::string reply = "unchanged";
    older.recv(reply);
    // Either the receive failed and left the text as it was, or the connection was closed with an
    // empty record; neither is a reply.
    EXPECT_TRUE(reply.empty() || reply == "unchanged") << "the older connection got no reply: " << reply;
    ASSERT_TRUE(newer.send("request=getchannels"));
    ASSERT_TRUE(newer.recv(reply));
    EXPECT_EQ(reply.rfind("{\n\t\"acl\"", 0), 0u) << reply;
}

TEST_F(Requests, ClientLeavingInTheMiddleOfALargeReply) {
    std::string feed;
    // 20000 rows give a five-digit number column. That is why the head starts "#" followed by six
    // spaces instead of the "#" and two spaces of small tables.
    for (int i = 0; i < 20000; ++i) {
        feed += l2Drop(1700000000 + i, 0) + "\n";
    }
    stage->feedText(feed);
    {
        USockSeqPacket client;
        client.connect(Stage::kSocket);
        client.setTimeout(10);
        ASSERT_TRUE(client.send("request=pull channel=l2"));
        std::string first;
        ASSERT_TRUE(client.recv(first));
        // Only the first record is read, then the client leaves the block and its socket is closed
        // while most of the reply is still unsent.
        EXPECT_EQ(first.rfind("#      Timestamp", 0), 0u) << first.substr(0, 300);
    }
    // the daemon notices on its next write, and serves the next client
    const std::string channels = pull({"-g", "1"});
    EXPECT_EQ(channels.rfind("{\n\t\"acl\"", 0), 0u) << channels;
    EXPECT_TRUE(stage->daemon().running());
    // The daemon has to log the failed write to the closed client, and it must still answer the
    // next request.
    bool failedSend = false;
    for (const vyx::test::LogEntry& e : stage->log().entries()) {
        failedSend = failedSend || (e.priority == LOG_ERR && e.text.rfind("send(): failed to sent data to client: ", 0) == 0);
    }
    EXPECT_TRUE(failedSend) << stage->log().dump();
}

} // namespace
