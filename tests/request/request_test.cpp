// Requests served end to end by a real manager over the libvyx stand-in: drops injected through
// the simulated feed, real formatters and pcap writer, replies read through a connection pair.
#include "sandbox.h"
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "failing_new.h"
#include "fake_tools.h"
#include "log_capture.h"
#include "vyxnetdb.h"
#include "pcap_reader.h"
#include "manager_doubles.h"
#include "usockseqpacket.h"
#include "vyxchannel.h"
#include "vyxconsumers.h"
#include "vyxl1.h"
#include "vyxmanager.h"
#include "vyxpcapwriter.h"
#include "vyxtableconsumable.h"

namespace {

using vyx::test::joinLines;
using vyx::test::LogCapture;
using vyx::test::readFile;
using vyx::test::SimFolder;
using vyx::test::writeFile;

// SetUp writes kChannels here before any manager starts and TearDown removes it;
// LayerOneRequestTest and EventsTheLayoutSkipsGetNoDetailRows overwrite it with their own channel
// sets, so they must do so before calling start().
const char* const kChannelFile = "/etc/vyxorant/vyxorant.json";
// Folder where pull requests with pcap=true leave their capture files; each test starts and ends
// with it emptied, so pcapFile() can expect exactly one file, and some tests replace it with a
// plain file so that file creation fails.
const char* const kPcapDir = "/var/log/brevalon/vyx";

// Five channels, each holding one drop category, listed in name order; the tests read the
// "channel=N" in pull traces as the channel's position in this list, so l2 is 3, l3 is 4 and
// layer-1 is 5.
const char* const kChannels = R"({"vyxorant": {"channels": {
    "acl": {"drop_category_list": ["ACL"]},
    "buffer": {"drop_category_list": ["BUFFER"]},
    "l2": {"drop_category_list": ["L2"]},
    "l3": {"drop_category_list": ["L3"]},
    "layer-1": {"drop_category_list": ["L1"]}
}}})";

// Ethernet II, IPv4, UDP 40000 -> 40001, from 02:00:00:00:00:01 / 10.0.0.1 to
// 02:00:00:00:00:02 / 10.0.0.2.
const char* const kFrame = "020000000002" "020000000001" "0800"
                           "4500002400000000401100000a0000010a000002"
                           "9c409c4100100000" "0102030405060708";

// Turns kFrame's hex digit pairs into raw bytes: the exact bytes a pcap record must hold when it
// is written without the metadata header.
std::string frameBytes()
{
    std::string bytes;
    const std::string hex = kFrame;
    // Steps two digits at a time; an odd digit left at the end would be ignored, which kFrame's
    // even length never triggers.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Builds one feed line for a raw drop. group is the category the channels select on, and nsec is
// the timestamp inside the epoch's first second, because sec is always 0. extra is spliced in
// before the closing brace, so it must begin with a comma. For example, nsec 5000000 shows as
// 70/01/01 00:00:00.005 in the raw tables and as 5000 microseconds in a pcap record.
std::string rawDrop(const std::string& group, long nsec, const std::string& extra = "")
{
    return R"({"group":")" + group + R"(","packet":")" + kFrame +
           R"(","ingress_port":1,"timestamp":{"sec":0,"nsec":)" + std::to_string(nsec) +
           R"(},"reason":{"id":7,"description":"Dropped in )" + group +
           R"(","severity":2,"action":"Check the peer"})" + extra + "}";
}

// Builds one feed line for an aggregated flow whose addresses and ports match kFrame. count fills
// the Count column, so 5 gives kAggL3Table's count. Its severity of 3 renders as Error, while
// rawDrop's severity of 2 renders as Warn. extra follows the same leading-comma rule as in
// rawDrop.
std::string aggDrop(const std::string& group, int count, const std::string& extra = "")
{
    return R"({"group":")" + group +
           R"(","kind":"aggregate","port":1,"src_ip":"10.0.0.1","dst_ip":"10.0.0.2","ip_proto":17,)"
           R"("src_port":40000,"dst_port":40001,"ethertype":2048,"smac":"02:00:00:00:00:01",)"
           R"("dmac":"02:00:00:00:00:02","count":)" +
           std::to_string(count) + R"(,"reason":{"id":3,"description":"Aggregated in )" + group +
           R"(","severity":3,"action":"Check the route"})" + extra + "}";
}

// Full paths of the entries of dir, leaving out "." and "..", in readdir's order; a missing
// folder, or a plain file in its place, gives an empty list instead of an error.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(dir + "/" + name);
            }
        }
        closedir(d);
    }
    return names;
}

// Removes only plain entries: unlink leaves any subfolder in place.
void removeFilesIn(const std::string& dir)
{
    for (const std::string& path : filesIn(dir)) {
        unlink(path.c_str());
    }
}

// The sample window text as the manager renders it. After the leading newline, "Sample Window : "
// takes 16 characters, so the start time begins at offset 17. Each time is 23 characters of the
// form 1970/01/01 00:00:00.000, which is why the tests take substr(17, 23).
std::string window(const std::string& start, const std::string& end)
{
    return "\nSample Window : " + start + " - " + end + "\n\n";
}

// The raw table with no rows: every column is only as wide as its header, and "Group" sits on a
// second header line under "Drop".
const std::string kEmptyRawTable =
    "#  Timestamp  sPort  dPort  VLAN  sMAC  dMAC  EthType  Src IP:Port  Dst IP:Port  IP Proto  Drop   Severity  Drop reason - Recommended action \n"
    "                                                                                           Group                                             \n"
    "-- ---------- ------ ------ ----- ----- ----- -------- ------------ ------------ --------- ------ --------- ---------------------------------\n";
// The aggregated flow table with no rows; unlike the raw table it has a Count column and no
// timestamp, destination port or group.
const std::string kEmptyAggTable =
    "#  sPort  VLAN  sMAC  dMAC  EthType  Src IP:Port  Dst IP:Port  IP Proto  Count  Severity  Drop reason - Recommended action \n"
    "-- ------ ----- ----- ----- -------- ------------ ------------ --------- ------ --------- ---------------------------------\n";
// The port table that layer-1 channels render in aggregated mode, with no rows.
const std::string kEmptyL1Table =
    "#  Port  State  Down Reason - Recommended Action  State Change  Symbol Error  FCS Error \n"
    "-- ----- ------ --------------------------------- ------------- ------------- ----------\n";

// Each test builds a real manager over the fixture's factory, consumers and tables. Drops go into
// the library through vyxSim's files, and the reply comes back through a socket pair read on a
// second thread.
class RequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture writes under /etc and /var/log and creates network links, so it only runs
        // inside the sandbox.
        if (!vyx::test::inSandbox()) {
            GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
        }
        // mkdir fails harmlessly when the folder is already there; any leftover capture is then
        // removed, so that each test sees only its own files.
        mkdir("/etc/vyxorant", 0755);
        writeFile(kChannelFile, kChannels);
        mkdir("/var/log/brevalon", 0755);
        mkdir(kPcapDir, 0755);
        removeFilesIn(kPcapDir);
    }
    void TearDown() override
    {
        // The manager is stopped before its channel file goes, so deinitialize still runs against
        // the setup it started with.
        stop();
        unlink(kChannelFile);
        removeFilesIn(kPcapDir);
    }

    void stop()
    {
        if (manager) {
            // Only managers of a revision other than 1 get the buffer configuration removed; on
            // revision 1 the buffer channel does not exist, as
            // BufferChannelDoesNotExistOnRevisionOne shows.
            if (manager->getRevision() != 1) {
                manager->removeBufferConfiguration();
            }
            manager->deinitialize();
            manager.reset();
        }
    }

    // A manager over the consumers given, else over the real ones.
    VyxManager& start(int revision = 2, VyxConsumersIf* with = nullptr)
    {
        // Only one manager is alive at a time, so a restart first deinitializes the previous one.
        stop();
        // A consumers object given through with is only referenced, so the caller must keep it
        // alive until the manager is stopped or replaced.
        manager.reset(new VyxManager(factory, with != nullptr ? *with : consumers, revision, lagTable, portTable));
        manager->initialize(config);
        // Initialization may call the library, so its trace is cleared and pulls() sees only calls
        // made by requests.
        vyxSim.clearTrace();
        return *manager;
    }

    // Passes the lines, one per line, to the library through the drops.jsonl file in vyxSim.
    void feed(const std::vector<std::string>& lines) const { vyxSim.write("drops.jsonl", joinLines(lines)); }
    // The drop lines the library still holds, one per line with a trailing newline, so one kept
    // drop compares equal to rawDrop(...) + "\n".
    std::string pending() const { return vyxSim.pending(); }

    // Sends the request, lets the manager serve it, closes the daemon's end as the main loop
    // does and returns every record the client then reads, joined.
    // With sendBuffer, the daemon's end gets that send buffer size, and records receives the
    // records one by one with the chunk size the daemon's end used.
    std::string ask(const std::string& request, int sendBuffer = 0, std::vector<std::string>* records = nullptr,
                    int* chunkSize = nullptr)
    {
        int fds[2];
        // SOCK_SEQPACKET keeps record boundaries, so each send on the daemon's end arrives as one
        // record on the client's end.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
            ADD_FAILURE() << "socketpair failed";
            return "";
        }
        if (sendBuffer > 0) {
            EXPECT_EQ(setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer)), 0);
        }
        if (chunkSize != nullptr) {
            socklen_t length = sizeof(*chunkSize);
            // On Linux, getsockopt reports twice the send buffer size that was set; half of that
            // value is taken as the record size expected for every record of the reply except the
            // last.
            EXPECT_EQ(getsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, chunkSize, &length), 0);
            *chunkSize /= 2;
        }
        USockSeqPacket client(fds[0]);
        // With the five second timeout, a manager that never answers makes recv give up and the
        // test fail, so the test never blocks.
        client.setTimeout(5);
        // read while the manager sends, so a reply larger than the socket buffers gets through
        std::string reply;
        // The reader stops at the first empty record or failed recv; it only gets the empty record
        // once daemonEnd is destroyed and its end is closed.
        std::thread reader([&client, &reply, records] {
            for (std::string record; client.recv(record) && !record.empty(); record.clear()) {
                reply += record;
                if (records != nullptr) {
                    records->push_back(record);
                }
            }
        });
        {
            USockSeqPacket daemonEnd(fds[1]);
            daemonEnd.setTimeout(5);
            // an empty record cannot be sent: the client's closed write side reads the same
            if (request.empty()) {
                // Shutting the client's write side makes the daemon's receive see end of stream,
                // which the manager handles the same way as an empty request.
                EXPECT_EQ(shutdown(fds[0], SHUT_WR), 0);
            } else {
                EXPECT_TRUE(client.send(request));
            }
            // Reads one request from daemonEnd and writes the whole reply to it before returning.
            manager->handleCliClient(daemonEnd);
        }
        // Joined only after daemonEnd has left scope, so the reader has already seen the end of
        // the reply.
        reader.join();
        return reply;
    }

    // The single pcap file the requests have left; empty when there is none or more than one.
    std::string pcapFile() const
    {
        const std::vector<std::string> files = filesIn(kPcapDir);
        // EXPECT instead of ASSERT, so a wrong number of files is reported while the caller goes
        // on with an empty path.
        EXPECT_EQ(files.size(), 1u);
        return files.size() == 1 ? files[0] : "";
    }

    // Trace lines of the library's channel pull calls since the last clearTrace; each one carries
    // "channel=N " with the channel's position in the channel file.
    std::vector<std::string> pulls() const { return vyxSim.trace("vyx_user_channel_pull"); }

    // Folder named by the VYX_SIM_DIR variable, through which the tests feed drops, write failure
    // orders and read the call trace.
    SimFolder vyxSim{"VYX_SIM_DIR"};
    // Folder named by QZ_SIM_DIR; the buffer test writes switch.json into it to set the switch
    // units.
    SimFolder qzSim{"QZ_SIM_DIR"};
    VyxChannelFactory factory;
    NetDB netDb;
    IfNameCache ifNameCache;
    VyxConsumers consumers{netDb, ifNameCache};
    VyxCLTable lagTable;
    VyxCLTable portTable;
    // Given to initialize as it stands, without any entries.
    CLTable config;
    std::unique_ptr<VyxManager> manager;
};

// Golden texts of the tables the feed lines above render to.
const std::string kRawL2Table =
    "#  Timestamp              sPort  dPort  VLAN  sMAC               dMAC               EthType  Src IP:Port     Dst IP:Port     IP Proto  Drop   Severity  Drop reason - Recommended action \n"
    "                                                                                                                                       Group                                             \n"
    "-- ---------------------- ------ ------ ----- ------------------ ------------------ -------- --------------- --------------- --------- ------ --------- ---------------------------------\n"
    "1  70/01/01 00:00:00.005  lo     N/A    N/A   02:00:00:00:00:01  02:00:00:00:00:02  IPv4     10.0.0.1:40000  10.0.0.2:40001  udp       L2     Warn      Dropped in L2 - Check the peer   \n"
    "2  70/01/01 00:00:00.007  lo     N/A    N/A   02:00:00:00:00:01  02:00:00:00:00:02  IPv4     10.0.0.1:40000  10.0.0.2:40001  udp       L2     Warn      Dropped in L2 - Check the peer   \n";
// The rows follow the order in which channels are pulled, not the order of feeding: l2's drop at
// .005 comes first although l3's drop at .006 was fed first.
const std::string kRawL2L3Table =
    "#  Timestamp              sPort  dPort  VLAN  sMAC               dMAC               EthType  Src IP:Port     Dst IP:Port     IP Proto  Drop   Severity  Drop reason - Recommended action \n"
    "                                                                                                                                       Group                                             \n"
    "-- ---------------------- ------ ------ ----- ------------------ ------------------ -------- --------------- --------------- --------- ------ --------- ---------------------------------\n"
    "1  70/01/01 00:00:00.005  lo     N/A    N/A   02:00:00:00:00:01  02:00:00:00:00:02  IPv4     10.0.0.1:40000  10.0.0.2:40001  udp       L2     Warn      Dropped in L2 - Check the peer   \n"
    "2  70/01/01 00:00:00.006  lo     N/A    N/A   02:00:00:00:00:01  02:00:00:00:00:02  IPv4     10.0.0.1:40000  10.0.0.2:40001  udp       L3     Warn      Dropped in L3 - Check the peer   \n";
// One flow row built from aggDrop("L3", 5): count 5, severity Error, and the reason text with its
// action.
const std::string kAggL3Table =
    "#  sPort  VLAN  sMAC               dMAC               EthType  Src IP:Port     Dst IP:Port     IP Proto  Count  Severity  Drop reason - Recommended action   \n"
    "-- ------ ----- ------------------ ------------------ -------- --------------- --------------- --------- ------ --------- -----------------------------------\n"
    "1  lo     N/A   02:00:00:00:00:01  02:00:00:00:00:02  IPv4     10.0.0.1:40000  10.0.0.2:40001  udp       5      Error     Aggregated in L3 - Check the route \n";
const std::string kRawAclTable =
    "#  Timestamp              sPort  dPort  VLAN  sMAC               dMAC               EthType  Src IP:Port     Dst IP:Port     IP Proto  Drop   Severity  Drop reason - Recommended action \n"
    "                                                                                                                                       Group                                             \n"
    "-- ---------------------- ------ ------ ----- ------------------ ------------------ -------- --------------- --------------- --------- ------ --------- ---------------------------------\n"
    "1  70/01/01 00:00:00.005  lo     N/A    N/A   02:00:00:00:00:01  02:00:00:00:00:02  IPv4     10.0.0.1:40000  10.0.0.2:40001  udp       ACL    Warn      Dropped in ACL - Check the peer  \n";
// Built from kAclExtra: the table name, and the contents of the KEY[...] part of the rule; the
// COUNTER part is not shown. Its row number 1 is the number of the raw or aggregated row it
// belongs to.
const std::string kAclRules =
    "#  Table Name  Rule            \n"
    "-- ----------- ----------------\n"
    "1  DATAACL     SRC_IP=10.0.0.1 \n";
const std::string kAggAclTable =
    "#  sPort  VLAN  sMAC               dMAC               EthType  Src IP:Port     Dst IP:Port     IP Proto  Count  Severity  Drop reason - Recommended action    \n"
    "-- ------ ----- ------------------ ------------------ -------- --------------- --------------- --------- ------ --------- ------------------------------------\n"
    "1  lo     N/A   02:00:00:00:00:01  02:00:00:00:00:02  IPv4     10.0.0.1:40000  10.0.0.2:40001  udp       9      Error     Aggregated in ACL - Check the route \n";
// Only the second drop carries egress_port, so only that row shows a dPort; the other row keeps
// N/A.
const std::string kRawBufferTable =
    "#  Timestamp              sPort  dPort  VLAN  sMAC               dMAC               EthType  Src IP:Port     Dst IP:Port     IP Proto  Drop    Severity  Drop reason - Recommended action   \n"
    "                                                                                                                                       Group                                                \n"
    "-- ---------------------- ------ ------ ----- ------------------ ------------------ -------- --------------- --------------- --------- ------- --------- -----------------------------------\n"
    "1  70/01/01 00:00:00.004  lo     N/A    N/A   02:00:00:00:00:01  02:00:00:00:00:02  IPv4     10.0.0.1:40000  10.0.0.2:40001  udp       BUFFER  Warn      Dropped in BUFFER - Check the peer \n"
    "2  70/01/01 00:00:00.005  lo     lo     N/A   02:00:00:00:00:01  02:00:00:00:00:02  IPv4     10.0.0.1:40000  10.0.0.2:40001  udp       BUFFER  Warn      Dropped in BUFFER - Check the peer \n";
// Numbered 2 after the raw row of the drop that has buffer fields. The switch units give the
// figures: occupancy 10 times 2048 bytes is 20480 bytes, shown as 20 KB, and latency 20 times 8 is
// 160 nanoseconds. The drop has no watermarks, so they show N/A.
const std::string kBufferDetails =
    "#  TC ID  TC Usage [KB]  Latency [nanoseconds]  TC Watermark [KB]  Latency Watermark [nanoseconds] \n"
    "-- ------ -------------- ---------------------- ------------------ --------------------------------\n"
    "2  3      20             160                    N/A                N/A                             \n";
const std::string kAggBufferTable =
    "#  sPort  VLAN  sMAC               dMAC               EthType  Src IP:Port     Dst IP:Port     IP Proto  Count  Severity  Drop reason - Recommended action       \n"
    "-- ------ ----- ------------------ ------------------ -------- --------------- --------------- --------- ------ --------- ---------------------------------------\n"
    "1  lo     N/A   02:00:00:00:00:01  02:00:00:00:00:02  IPv4     10.0.0.1:40000  10.0.0.2:40001  udp       2      Error     Aggregated in BUFFER - Check the route \n";
// From kAggBufferExtra with the same units: a watermark of 30 times 2048 bytes is 61440 bytes,
// shown as 60 KB, and a latency watermark of 40 times 8 is 320 nanoseconds; this flow has no usage
// figures, so they show N/A.
const std::string kAggBufferDetails =
    "#  TC ID  TC Usage [KB]  Latency [nanoseconds]  TC Watermark [KB]  Latency Watermark [nanoseconds] \n"
    "-- ------ -------------- ---------------------- ------------------ --------------------------------\n"
    "1  4      N/A            N/A                    60                 320                             \n";

// Each extra begins with a comma because rawDrop and aggDrop insert it straight after the reason
// object.
const std::string kAclExtra = R"(,"acl_table":"DATAACL","acl_rule":"KEY[SRC_IP=10.0.0.1] COUNTER[7]")";
const std::string kBufferExtra = R"(,"egress_port":1,"tc":3,"tc_valid":1,"occupancy":10,"latency":20)";
const std::string kAggBufferExtra = R"(,"tc_valid":1,"tc":4,"tc_watermark":30,"latency_watermark":40)";

// Latency figures are shown only for this reason.
std::string latencyReason(std::string line)
{
    // Replaces the six characters "id": plus the single id digit that rawDrop and aggDrop write,
    // so "id":7 becomes "id":506; the reason object holds the only "id" key in those lines.
    line.replace(line.find(R"("id":)"), 6, R"("id":506)");
    return line;
}

TEST_F(RequestTest, RawPullRepliesWithTheRawTableOfTheDrainedDrops)
{
    start();
    feed({rawDrop("L2", 5000000), rawDrop("L3", 6000000), rawDrop("L2", 7000000)});
    // Only l2's two drops are drained; they are numbered 1 and 2 in timestamp order.
    EXPECT_EQ(ask("request=pull channel=l2"), kRawL2Table);
    // the L3 drop belongs to a channel that was not pulled
    EXPECT_EQ(pending(), rawDrop("L3", 6000000) + "\n");
    // No pcap was asked for, so no capture file is made.
    EXPECT_TRUE(filesIn(kPcapDir).empty());
}

TEST_F(RequestTest, ChannelsArePulledOnceEachInNameOrder)
{
    start();
    feed({rawDrop("L3", 6000000), rawDrop("L2", 5000000)});
    // The duplicate l3 is pulled once, and l2 is pulled before l3 because channels are served in
    // name order, not request order.
    EXPECT_EQ(ask("request=pull channel=l3 channel=l2 channel=l3"), kRawL2L3Table);
    // l2 and l3 are the third and fourth channels of the file
    const std::vector<std::string> calls = pulls();
    // The whole trace is printed on failure to show which other calls were made.
    ASSERT_EQ(calls.size(), 2u) << joinLines(vyxSim.trace());
    EXPECT_NE(calls[0].find("channel=3 "), std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find("channel=4 "), std::string::npos) << calls[1];
    EXPECT_EQ(pending(), "");
}

TEST_F(RequestTest, RawPullWithoutChannelGivesTheTableWithoutRows)
{
    start();
    feed({rawDrop("L2", 5000000)});
    // With no channel named, the reply is the bare table, and the library is not pulled at all, so
    // the drop stays.
    EXPECT_EQ(ask("request=pull"), kEmptyRawTable);
    EXPECT_TRUE(pulls().empty());
}

TEST_F(RequestTest, AggregatedPullShowsTheWindowOfTheChannelAndItsFlows)
{
    start();
    // a raw drop reaches no table in aggregated mode without a pcap file
    feed({aggDrop("L3", 5), rawDrop("L3", 6000000)});
    VyxChannelIf* l3 = manager->getChannel("l3");
    ASSERT_NE(l3, nullptr);
    // The window runs from the channel's previous poll to the poll made by this request; reading
    // the poll time on both sides gives the exact times the reply must show.
    const timespec before = l3->getLastTimePoll();
    const std::string reply = ask("request=pull channel=l3 type=aggregated");
    const timespec after = l3->getLastTimePoll();
    EXPECT_EQ(reply, manager->sampleWindow(before, after) + kAggL3Table);
    EXPECT_EQ(pending(), "");
}

TEST_F(RequestTest, AggregatedPullWithoutChannelShowsTheRequestTimeAtBothEnds)
{
    start();
    // The start time of a window built from the current time, taken before the request, is the
    // earliest time the reply may show; the same reading after the request gives the latest.
    const std::string earliest = manager->sampleWindow(getTimeStamp(), getTimeStamp()).substr(17, 23);
    const std::string reply = ask("request=pull type=aggregated");
    const std::string latest = manager->sampleWindow(getTimeStamp(), getTimeStamp()).substr(17, 23);
    // The length is checked first, so a reply of another shape fails here with its text shown, and
    // substr below does not cut into it blindly.
    ASSERT_EQ(reply.size(), window(earliest, earliest).size() + kEmptyAggTable.size()) << reply;
    const std::string shown = reply.substr(17, 23);
    // With no channel to poll, both ends of the window show the same time.
    EXPECT_EQ(reply, window(shown, shown) + kEmptyAggTable);
    // the texts sort as the times do
    EXPECT_LE(earliest, shown);
    EXPECT_LE(shown, latest);
}

TEST_F(RequestTest, FailedPullOfTheLastChannelShowsOneTimeAtBothEnds)
{
    start();
    feed({aggDrop("L3", 5)});
    // Orders the library's next channel pull to fail; the reply must report that as status 1.
    vyxSim.write("fail", "vyx_user_channel_pull 1 1\n");
    // No pull has happened since the channel was made, and a failed pull leaves the poll time
    // unchanged, so both ends of the window show this one time.
    const timespec created = manager->getChannel("l3")->getLastTimePoll();
    EXPECT_EQ(ask("request=pull channel=l3 type=aggregated"),
              manager->sampleWindow(created, created) + kEmptyAggTable + "Failed to pull channel l3, status 1\n");
    // A failed pull leaves the channel's drops in the library.
    EXPECT_EQ(pending(), aggDrop("L3", 5) + "\n");
}

TEST_F(RequestTest, FailedPullKeepsTheOtherChannelsRowsAndNamesTheChannelAfterTheTables)
{
    start();
    // l2 is pulled first in name order and fails; l3 delivers its drop
    feed({rawDrop("L2", 5), rawDrop("L3", 6)});
    // This time the failure reported as status 12 falls on l2, which is pulled first by name
    // order.
    vyxSim.write("fail", "vyx_user_channel_pull 12 1\n");
    const std::string failed = ask("request=pull channel=l3 channel=l2");
    EXPECT_EQ(pending(), rawDrop("L2", 5) + "\n") << "the failed channel's drops stay in the library";

    // the same drop pulled on its own gives the table the failed request must show
    feed({rawDrop("L3", 6)});
    const std::string alone = ask("request=pull channel=l3");
    EXPECT_NE(alone.find("Dropped in L3"), std::string::npos) << alone;
    // The failed request's reply equals the plain l3 reply with the failure line appended after
    // the tables, so the failure leaves l3's rows untouched.
    EXPECT_EQ(failed, alone + "Failed to pull channel l2, status 12\n");
}

TEST_F(RequestTest, SampleWindowShowsUtcTimesWithMilliseconds)
{
    struct Row {
        const char* reason;
        timespec time;
        std::string text;
    };
    // Times are shown in UTC with milliseconds cut, not rounded: 999999999 nanoseconds gives .999.
    // A time that gmtime cannot convert gives an empty text instead of a date.
    const std::vector<Row> rows = {
        {"the epoch", {0, 0}, "1970/01/01 00:00:00.000"},
        {"milliseconds are padded", {0, 5000000}, "1970/01/01 00:00:00.005"},
        {"sub-millisecond part is dropped", {0, 999999999}, "1970/01/01 00:00:00.999"},
        {"an ordinary day", {1700000000, 123456789}, "2023/11/14 22:13:20.123"},
        {"a time gmtime cannot break down", {std::numeric_limits<time_t>::max(), 0}, ""},
    };
    // Rendering the window reads nothing of the manager: no library is needed.
    VyxManager idle(factory, consumers, 1, lagTable, portTable);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // Each time is checked at both ends with the epoch at the other end, so the start and the
        // end are formatted separately.
        EXPECT_EQ(idle.sampleWindow(row.time, {0, 0}), window(row.text, "1970/01/01 00:00:00.000"));
        EXPECT_EQ(idle.sampleWindow({0, 0}, row.time), window("1970/01/01 00:00:00.000", row.text));
    }
}

TEST_F(RequestTest, RawPullWithPcapWritesOneRecordPerRowInOrder)
{
    start();
    feed({rawDrop("L2", 5000000), rawDrop("L2", 7000000)});
    const std::string reply = ask("request=pull channel=l2 pcap=true pcapOpt=no-metadata");
    const std::string path = pcapFile();
    // rfind(prefix, 0) == 0 checks that the path begins with the prefix, since the rest of the
    // name is chosen by the writer.
    EXPECT_EQ(path.rfind("/var/log/brevalon/vyx/vyx_user_", 0), 0u) << path;
    // The path line comes before the table, with a blank line after it.
    EXPECT_EQ(reply, "\nPCAP file path : " + path + "\n\n" + kRawL2Table);
    const vyx::test::PcapFile file = vyx::test::readPcap(path);
    ASSERT_TRUE(file.opened) << file.error;
    ASSERT_EQ(file.records.size(), 2u);
    const std::string frame = frameBytes();
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(file.records[i].bytes.begin(), file.records[i].bytes.end()), frame);
    }
    // Record times are in microseconds: nsec 5000000 divided by 1000 gives 5000.
    EXPECT_EQ(file.records[0].microseconds, 5000);
    EXPECT_EQ(file.records[1].microseconds, 7000);
}

TEST_F(RequestTest, PcapRecordsCarryTheMetadataHeaderUnlessAskedNot)
{
    start();
    feed({rawDrop("L2", 5000000)});
    // Any pcapOpt value other than no-metadata keeps the metadata header on each record.
    const std::string reply = ask("request=pull channel=l2 pcap=true pcapOpt=other");
    const std::string path = pcapFile();
    EXPECT_EQ(reply.rfind("\nPCAP file path : " + path + "\n\n", 0), 0u) << reply;
    const vyx::test::PcapFile file = vyx::test::readPcap(path);
    ASSERT_EQ(file.records.size(), 1u);
    const std::string bytes(file.records[0].bytes.begin(), file.records[0].bytes.end());
    // Each record then begins with the writer's header constant, placed ahead of the frame bytes.
    EXPECT_EQ(bytes.rfind(VyxPcapWriter::BrevalonVyxHeader, 0), 0u);
    EXPECT_GT(bytes.size(), frameBytes().size());
}

TEST_F(RequestTest, AggregatedPullWithPcapWritesTheRawDropsAndShowsTheFlows)
{
    start();
    // In aggregated mode the raw drop goes only to the capture file, and the flow goes only to the
    // table.
    feed({rawDrop("L3", 6000000), aggDrop("L3", 5)});
    VyxChannelIf* l3 = manager->getChannel("l3");
    const timespec before = l3->getLastTimePoll();
    const std::string reply = ask("request=pull channel=l3 type=aggregated pcap=true pcapOpt=no-metadata");
    const timespec after = l3->getLastTimePoll();
    const std::string path = pcapFile();
    EXPECT_EQ(reply, "\nPCAP file path : " + path + "\n\n" + manager->sampleWindow(before, after) + kAggL3Table);
    const vyx::test::PcapFile file = vyx::test::readPcap(path);
    ASSERT_EQ(file.records.size(), 1u);
    EXPECT_EQ(std::string(file.records[0].bytes.begin(), file.records[0].bytes.end()), frameBytes());
}

TEST_F(RequestTest, UnwritablePcapFolderPutsTheErrorAtTheHeadOfThePullReply)
{
    start();
    // Putting a plain file where the folder should be makes creating the capture file fail.
    rmdir(kPcapDir);
    writeFile(kPcapDir, "a file where the folder should be");
    feed({rawDrop("L2", 5000000), rawDrop("L2", 7000000)});
    const std::string reply = ask("request=pull channel=l2 pcap=true");
    // The error line names the file that was to be made, and it comes before everything else in
    // the reply.
    const std::string head = "\nCannot create pcap file /var/log/brevalon/vyx/vyx_user_";
    ASSERT_EQ(reply.rfind(head, 0), 0u) << reply;
    const size_t lineEnd = reply.find('\n', 1);
    ASSERT_NE(lineEnd, std::string::npos);
    // The table still follows in full, and the drops are drained although they have no capture.
    EXPECT_EQ(reply.substr(lineEnd + 1), kRawL2Table);
    EXPECT_EQ(pending(), "");
    // The plain file is removed, so the next SetUp can make the folder again.
    unlink(kPcapDir);
}

// Where a pull's memory runs out; every other step is the real one.
enum class OutOfMemoryAt { Nowhere, TableCreation, PcapCreation, Row, PcapRecord, Render };

// nth counts across every channel of one request: Row with nth 3 hits l3's drop after l2's two
// rows.
struct Scarcity {
    OutOfMemoryAt at;
    int nth;  // the row or record that cannot be stored, from 1
};

// Passes every call to the real raw table, except that addEntry throws bad_alloc for the nth row
// in Row mode and renderedText reports failure in Render mode.
class ScarceRawTable : public VyxRawTableFormatterIf {
public:
    ScarceRawTable(std::unique_ptr<VyxRawTableFormatterIf> real, Scarcity scarcity)
        : real(std::move(real)), scarcity(scarcity)
    {
    }
    std::string toString() const override { return real->toString(); }
    bool renderedText(std::string_view& text) const override
    {
        // In Render mode the real table is not asked at all, so text is left as it was and false
        // comes back.
        return scarcity.at != OutOfMemoryAt::Render && real->renderedText(text);
    }
    int addEntry(const VyxRawEvent& event) override
    {
        // The counter only moves in Row mode, because the && stops before ++rows in any other
        // mode.
        if (scarcity.at == OutOfMemoryAt::Row && ++rows == scarcity.nth) {
            throw std::bad_alloc();
        }
        return real->addEntry(event);
    }

private:
    std::unique_ptr<VyxRawTableFormatterIf> real;
    Scarcity scarcity;
    int rows = 0;
};

// Passes every call to the real writer, except that write throws bad_alloc for the nth record in
// PcapRecord mode.
class ScarcePcapWriter : public VyxPcapWriterIf {
public:
    ScarcePcapWriter(std::unique_ptr<VyxPcapWriterIf> real, Scarcity scarcity)
        : real(std::move(real)), scarcity(scarcity)
    {
    }
    std::string getPcapFilePath() const override { return real->getPcapFilePath(); }
    void write(const VyxRawEvent& event) override
    {
        // The counter only moves in PcapRecord mode, so records counts the writes of this one
        // writer.
        if (scarcity.at == OutOfMemoryAt::PcapRecord && ++records == scarcity.nth) {
            throw std::bad_alloc();
        }
        real->write(event);
    }
    bool finish(std::string& error) override { return real->finish(error); }
    uint64_t recordCount() const override { return real->recordCount(); }
    void removeIfEmpty() override { real->removeIfEmpty(); }

private:
    std::unique_ptr<VyxPcapWriterIf> real;
    Scarcity scarcity;
    int records = 0;
};

// Passes every call to the real aggregated table; only Render mode changes anything, because flow
// rows are never refused.
class ScarceAggTable : public VyxAggTableFormatterIf {
public:
    ScarceAggTable(std::unique_ptr<VyxAggTableFormatterIf> real, Scarcity scarcity)
        : real(std::move(real)), scarcity(scarcity)
    {
    }
    std::string toString() const override { return real->toString(); }
    bool renderedText(std::string_view& text) const override
    {
        return scarcity.at != OutOfMemoryAt::Render && real->renderedText(text);
    }
    int addEntry(const VyxAggregatedEvent& event) override { return real->addEntry(event); }

private:
    std::unique_ptr<VyxAggTableFormatterIf> real;
    Scarcity scarcity;
};

// The real consumers, with the main tables and the pcap writer that run out of memory as told
// (from the next request on, after setScarcity).
class ScarceConsumers : public VyxConsumersIf {
public:
    // real is only referenced and must outlive this object. The wrappers get a copy of scarcity
    // when they are made, which is why setScarcity only affects formatters made later.
    ScarceConsumers(const VyxConsumersIf& real, Scarcity scarcity) : real(real), scarcity(scarcity) {}
    void setScarcity(Scarcity now) { scarcity = now; }
    std::unique_ptr<VyxRawTableFormatterIf> createRawTableFormatter() const override
    {
        // Throws before the real formatter is made, so nothing is created at all.
        if (scarcity.at == OutOfMemoryAt::TableCreation) {
            throw std::bad_alloc();
        }
        return std::make_unique<ScarceRawTable>(real.createRawTableFormatter(), scarcity);
    }
    std::unique_ptr<VyxAggTableFormatterIf> createAggTableFormatter(bool hasLayer1) const override
    {
        return std::make_unique<ScarceAggTable>(real.createAggTableFormatter(hasLayer1), scarcity);
    }
    // The rule and buffer formatters are the real ones, so only the main tables and the capture
    // ever run out.
    std::unique_ptr<VyxAclRuleTableFormatterIf> createAclRuleTableFormatter() const override
    {
        return real.createAclRuleTableFormatter();
    }
    std::unique_ptr<VyxBufferTableFormatterIf> createBufferTableFormatter(unsigned int occupancy,
                                                                          unsigned short latency) const override
    {
        return real.createBufferTableFormatter(occupancy, latency);
    }
    std::unique_ptr<VyxPcapWriterIf> createPcapWriter(const std::string& directory, bool noMetadata) const override
    {
        if (scarcity.at == OutOfMemoryAt::PcapCreation) {
            throw std::bad_alloc();
        }
        // The real writer is created first, so the capture file already exists when a PcapRecord
        // failure hits.
        return std::make_unique<ScarcePcapWriter>(real.createPcapWriter(directory, noMetadata), scarcity);
    }

private:
    const VyxConsumersIf& real;
    Scarcity scarcity;
};

// The text with every "FILE" replaced by path.
std::string namingFile(std::string text, const std::string& path)
{
    // The next search starts after the inserted path, so a path that itself contains FILE is not
    // replaced again.
    for (size_t at = text.find("FILE"); at != std::string::npos; at = text.find("FILE", at + path.size())) {
        text.replace(at, 4, path);
    }
    return text;
}

TEST_F(RequestTest, MemoryRunningOutAtAnyStageGivesOneLineAndCountsTheDrainedDrops)
{
    struct Row {
        const char* reason;
        Scarcity scarcity;
        // Example: Row with nth 3 stores and writes l2's two rows, then fails on l3's row, so both
        // channels report losses and the capture keeps 2 records.
        std::vector<std::string> lost;  // the log's "Lost" lines, in channel order; FILE for the capture's path
        bool l3Pending;                 // the L3 drop is still in the library
        // PcapRecord with nth 2 writes l2's first record and fails on the second; l3 is never
        // pulled, so its drop stays in the library.
        int fileRecords;                // records of the capture file left, -1 for none left
    };
    const std::string l2Lost = "Lost 2 drop records of channel l2: out of memory";
    const std::string l3Lost = "Lost 1 drop records of channel l3: out of memory";
    const std::vector<Row> rows = {
        {"no table: nothing drained, and the empty capture is removed", {OutOfMemoryAt::TableCreation, 0}, {}, true,
         -1},
        {"no pcap writer: nothing drained", {OutOfMemoryAt::PcapCreation, 0}, {}, true, -1},
        {"first row of l2: every drop l2 handed over, and l3 not touched; none reached the capture",
         {OutOfMemoryAt::Row, 1}, {l2Lost}, true, -1},
        {"row of l3: both channels' drops, l2's in the capture", {OutOfMemoryAt::Row, 3},
         {l2Lost + "; 2 of them are in FILE", l3Lost}, false, 2},
        {"second pcap record: l2's drops, the first of them in the capture", {OutOfMemoryAt::PcapRecord, 2},
         {l2Lost + "; 1 of them are in FILE"}, true, 1},
        {"rendering: every row was stored, and all of them are in the capture", {OutOfMemoryAt::Render, 0},
         {l2Lost + "; 2 of them are in FILE", l3Lost + "; 1 of them are in FILE"}, false, 3},
    };
    const std::vector<std::string> l2Drops = {rawDrop("L2", 5000000), rawDrop("L2", 7000000)};
    const std::string l3Drop = rawDrop("L3", 6000000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // A new ScarceConsumers and a restarted manager for each row, so the row and record
        // counters start again from zero.
        ScarceConsumers scarce(consumers, row.scarcity);
        start(2, &scarce);
        // Empties the library, so drops left over from the previous row cannot mix with this row's
        // feed.
        vyxSim.clearDrops();
        // l2's drops lie on both sides of l3's drop in the feed, so the way each channel drains
        // does not depend on their order in the feed.
        feed({l2Drops[0], l3Drop, l2Drops[1]});
        LogCapture log;
        EXPECT_EQ(ask("request=pull channel=l3 channel=l2 pcap=true pcapOpt=no-metadata"),
                  "Failed to build the reply: out of memory\n");
        std::vector<std::string> lost;
        for (const auto& entry : log.entries()) {
            // Lost lines are collected in log order and must all be errors; the rows list them in
            // channel order, l2 before l3.
            if (entry.text.rfind("Lost ", 0) == 0) {
                EXPECT_EQ(entry.priority, LOG_ERR) << entry.text;
                lost.push_back(entry.text);
            }
        }
        const std::vector<std::string> files = filesIn(kPcapDir);
        if (row.fileRecords < 0) {
            EXPECT_TRUE(files.empty()) << joinLines(files);
        } else if (files.size() != 1) {
            ADD_FAILURE() << "one capture file expected: " << joinLines(files);
        } else {
            const vyx::test::PcapFile file = vyx::test::readPcap(files[0]);
            EXPECT_TRUE(file.opened && file.error.empty()) << file.error;
            EXPECT_EQ(file.records.size(), static_cast<size_t>(row.fileRecords));
        }
        std::vector<std::string> expected;
        for (const std::string& line : row.lost) {
            // With no file left, FILE stays as it is, which matches the rows that never mention a
            // file.
            expected.push_back(namingFile(line, files.empty() ? "FILE" : files[0]));
        }
        EXPECT_EQ(lost, expected) << log.dump();
        EXPECT_TRUE(log.contains(LOG_ERR, "failed to build the reply: out of memory")) << log.dump();
        // A row with Lost lines drained l2; l3 was also drained unless the row says its drop is
        // still pending, and with no Lost lines nothing was drained.
        const bool drained = !row.lost.empty();
        EXPECT_EQ(pending(), drained ? (row.l3Pending ? l3Drop + "\n" : "")
                                     : joinLines({l2Drops[0], l3Drop, l2Drops[1]}));
        // The capture is removed before the next start, so the next row's filesIn sees only its
        // own file.
        removeFilesIn(kPcapDir);

        // the next request is served as usual
        start();
        vyxSim.clearDrops();
        feed(l2Drops);
        EXPECT_EQ(ask("request=pull channel=l2"), kRawL2Table);
    }
}

// A client connection that hands over one record; the socket cannot take the pieces of a
// reply (its transport runs out of memory gathering them), but a plain message goes out. The
// socket underneath is never used.
class PiecesOutOfMemory : public USockSeqPacket {
public:
    // recv hands out the same record on every call; handleCliClient reads one request.
    explicit PiecesOutOfMemory(std::string record) : record(std::move(record)) {}
    bool send(const std::string& message) override
    {
        // Plain messages are kept, so the test can see the single failure line that the manager
        // falls back to.
        sent.push_back(message);
        return true;
    }
    // A reply that goes out in pieces hits this bad_alloc, while the failure line goes through
    // send and is kept.
    bool sendPieces(const std::vector<std::string_view>&) override { throw std::bad_alloc(); }
    bool recv(std::string& message) override
    {
        message = record;
        return true;
    }

    std::vector<std::string> sent;

private:
    std::string record;
};

TEST_F(RequestTest, ReplyWhosePiecesCannotGoOutGivesOneLineAndCountsTheDrops)
{
    start();
    feed({rawDrop("L2", 5000000), rawDrop("L2", 7000000)});
    PiecesOutOfMemory connection("request=pull channel=l2");
    LogCapture log;
    manager->handleCliClient(connection);
    // The table never goes out: the only message is the failure line.
    EXPECT_EQ(connection.sent, std::vector<std::string>{"Failed to build the reply: out of memory\n"});
    // The drops were drained before the send failed, so they are reported as lost.
    EXPECT_TRUE(log.contains(LOG_ERR, "Lost 2 drop records of channel l2: out of memory")) << log.dump();
    EXPECT_EQ(pending(), "");
}

// A client connection that hands over one record and keeps the reply in room made beforehand,
// so that only the request's own allocations can fail. Sending pieces allocates as the
// transport's gathering does. The socket underneath is never used.
class PreparedConnection : public USockSeqPacket {
public:
    // Reserving 1 MiB keeps the appends in send and sendPieces from allocating during the failing
    // window, as long as the reply stays within that room.
    explicit PreparedConnection(std::string record) : record(std::move(record)) { reply.reserve(1 << 20); }
    bool send(const std::string& message) override
    {
        ++messages;
        reply.append(message);
        return true;
    }
    bool sendPieces(const std::vector<std::string_view>& pieces) override
    {
        // This allocation makes sendPieces a point where the nth allocation can fail, as a real
        // gathering send would be.
        const std::unique_ptr<char[]> gathering(new char[64]);
        // Plain sends and piece sends count alike, so a round can check that exactly one message
        // went out.
        ++messages;
        for (std::string_view piece : pieces) {
            reply.append(piece.data(), piece.size());
        }
        return true;
    }
    bool recv(std::string& message) override
    {
        message = record;
        return true;
    }

    std::string reply;
    int messages = 0;

private:
    std::string record;
};

// Serves one request while allocation nth fails; refused tells whether one was refused. False
// (a failure added) when an exception left the request.
bool serveWithAllocationFailing(VyxManager& manager, Connection& connection, long nth, bool& refused)
{
    // Arms the refusal of the nth allocation from now on; every path below disarms it before any
    // gtest call, since gtest's own allocations must not be refused.
    vyx::test::failAllocation(nth);
    try {
        manager.handleCliClient(connection);
    } catch (...) {
        vyx::test::stopFailingAllocations();
        ADD_FAILURE() << "an exception left the request";
        return false;
    }
    vyx::test::stopFailingAllocations();
    // Read after disarming: it tells whether the nth allocation was reached at all during the
    // request.
    refused = vyx::test::allocationRefused();
    return true;
}

TEST_F(RequestTest, EveryAllocationOfAPullMayFailAndTheReplySaysWhatBecameOfTheDrops)
{
    start();
    const std::vector<std::string> drops = {rawDrop("L2", 5000000), rawDrop("L2", 7000000)};
    const std::string request = "request=pull channel=l2 pcap=true pcapOpt=no-metadata";
    const std::string outOfMemory = "Failed to build the reply: out of memory\n";
    const std::string lost = "Lost 2 drop records of channel l2: out of memory";
    std::map<std::string, int> outcomes;
    // nth grows until a round in which no allocation was refused, meaning the request made fewer
    // than nth allocations, so every allocation point has been made to fail once.
    for (long nth = 0;; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        vyxSim.clearDrops();
        feed(drops);
        // The trace is cleared after feeding, so the trace printed on failure holds only this
        // request's calls.
        vyxSim.clearTrace();
        removeFilesIn(kPcapDir);
        LogCapture log;
        PreparedConnection connection(request);
        bool refused = false;
        if (!serveWithAllocationFailing(*manager, connection, nth, refused)) {
            break;
        }
        const std::string& reply = connection.reply;
        // Whatever happens, the client gets exactly one message: the reply or the failure line.
        EXPECT_EQ(connection.messages, 1) << reply;
        if (reply == outOfMemory) {
            EXPECT_TRUE(log.contains(LOG_ERR, "failed to build the reply: out of memory")) << log.dump();
            // the drops are either counted as lost or still in the library
            std::string lostLine;
            for (const auto& entry : log.entries()) {
                if (entry.priority == LOG_ERR && entry.text.rfind(lost, 0) == 0) {
                    lostLine = entry.text;
                }
            }
            const bool counted = !lostLine.empty();
            // Drops counted as lost must be gone from the library, and drops not counted must all
            // still be there.
            EXPECT_EQ(pending(), counted ? "" : joinLines(drops)) << log.dump() << joinLines(vyxSim.trace());
            // a capture that holds some of them is named with their number; one that holds none is gone
            const std::vector<std::string> files = filesIn(kPcapDir);
            if (files.empty()) {
                // With no capture left, a Lost line must not mention a file.
                EXPECT_TRUE(!counted || lostLine == lost) << lostLine;
            } else if (files.size() != 1) {
                ADD_FAILURE() << "one capture file expected: " << joinLines(files);
            } else {
                const vyx::test::PcapFile file = vyx::test::readPcap(files[0]);
                EXPECT_TRUE(file.opened && file.error.empty()) << file.error;
                // An empty capture must have been removed instead of left behind.
                EXPECT_GT(file.records.size(), 0u) << "an empty capture is left";
                // Example: with one record written, the line reads "...: out of memory; 1 of them
                // are in " followed by the path.
                EXPECT_EQ(lostLine, lost + "; " + std::to_string(file.records.size()) + " of them are in " + files[0]);
            }
            // kept: nothing drained; lost: drained with no capture left; lost, some in the
            // capture: drained with some records in the capture.
            ++outcomes[!counted ? "kept" : files.empty() ? "lost" : "lost, some in the capture"];
        } else if (reply.find("Failed to pull channel l2, status ") != std::string::npos) {
            // a failed library pull keeps its drops, unless it failed past the point where it
            // took them out, after the sinks had them: they are shown then
            if (pending().empty()) {
                EXPECT_NE(reply.find(kRawL2Table), std::string::npos) << reply;
            } else {
                EXPECT_EQ(pending(), joinLines(drops));
            }
            ++outcomes["library"];
        } else {
            EXPECT_NE(reply.find(kRawL2Table), std::string::npos) << reply;
            EXPECT_EQ(pending(), "");
            // absorbed: an allocation was refused but the manager got round it, and the reply came
            // out whole.
            ++outcomes[refused ? "absorbed" : "whole"];
        }
        // A round where nothing was refused is the last one; stopping at the first failure keeps
        // one broken point from flooding the output.
        if (!refused || HasFailure()) {
            break;
        }
    }
    EXPECT_GT(outcomes["lost"], 0);
    EXPECT_GT(outcomes["lost, some in the capture"], 0);
    EXPECT_GT(outcomes["kept"], 0);
    // Exactly one round ran with no allocation failing: the final one.
    EXPECT_EQ(outcomes["whole"], 1) << "the last round, with no allocation failing";
}

// A client connection that hands over one record and whose reply cannot go out: the client has
// gone. The socket underneath is never used.
class ClientGone : public USockSeqPacket {
public:
    explicit ClientGone(std::string record) : record(std::move(record)) {}
    bool send(const std::string&) override { return false; }
    bool sendPieces(const std::vector<std::string_view>&) override { return false; }
    bool recv(std::string& message) override
    {
        message = record;
        return true;
    }

private:
    std::string record;
};

// One switch port, swp1 (its veth peer is no switch port), whose figures come from stand-in
// tools first on the search path.
class LayerOneRequestTest : public RequestTest {
protected:
    // On top of the base setup, this writes its own channels, creates swp1 and puts FakeTools
    // first on PATH with a state change count of 4.
    void SetUp() override
    {
        RequestTest::SetUp();
        // A skipped base setup must not go on to create links or change PATH.
        if (IsSkipped()) {
            return;
        }
        // "tunnel" is pulled after "layer-1"
        writeFile(kChannelFile, R"({"vyxorant": {"channels": {
            "l3": {"drop_category_list": ["L3"]},
            "layer-1": {"drop_category_list": ["L1"]},
            "tunnel": {"drop_category_list": ["TUNNEL"]}
        }}})");
        // Deletes any swp1 left from an earlier run before creating the veth pair; the command
        // needs root, which the sandbox gives.
        ASSERT_EQ(std::system("ip link del swp1 2>/dev/null; ip link add swp1 type veth peer name l1peer"), 0);
        const char* path = std::getenv("PATH");
        savedPath = path != nullptr ? path : "";
        tools = std::make_unique<vyx::test::FakeTools>(toolDir.path());
        // The third argument 1 overwrites PATH; TearDown restores the saved value.
        setenv("PATH", tools->searchPath().c_str(), 1);
        setStateChanges(4);
    }
    void TearDown() override
    {
        // PATH and swp1 are only restored when SetUp got as far as creating tools; deleting swp1
        // also removes its veth peer.
        RequestTest::TearDown();
        if (tools) {
            setenv("PATH", savedPath.c_str(), 1);
            std::system("ip link del swp1 2>/dev/null");
        }
    }

    // Only the state change count for swp1 is varied; the other figures stay fixed. A change from
    // 4 to 6 then shows as 2 in the next report.
    void setStateChanges(uint64_t count) { tools->setOutput("swp1", {true, "", "", count, 0, 0}); }

    // The rows of swp1 in an L1 table, each as "state changes, symbol errors, FCS errors".
    static std::vector<std::string> swp1Rows(const std::string& reply)
    {
        std::vector<std::string> rows;
        // The lookahead (?=\n) leaves each row's newline unread, so it can begin the next row's
        // match. Only rows where swp1 is Up with an N/A reason are captured.
        const std::regex row("\n[0-9]+ +swp1 +Up +N/A +([0-9-]+) +([0-9-]+) +([0-9-]+) *(?=\n)");
        for (auto it = std::sregex_iterator(reply.begin(), reply.end(), row); it != std::sregex_iterator(); ++it) {
            rows.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
        }
        return rows;
    }

    vyx::test::TempDir toolDir{"request-tools"};
    std::unique_ptr<vyx::test::FakeTools> tools;
    std::string savedPath;
};

TEST_F(LayerOneRequestTest, ReplyThatIsNotSentLeavesThePortChangeToTheNextPull)
{
    enum class Via { Socket, PiecesOutOfMemory, ClientGone };
    struct Row {
        const char* reason;
        Scarcity scarcity;
        Via via;
    };
    const std::vector<Row> rows = {
        {"rendering the port table runs out of memory", {OutOfMemoryAt::Render, 0}, Via::Socket},
        {"tunnel's row cannot be stored, after the port rows were taken", {OutOfMemoryAt::Row, 1}, Via::Socket},
        {"tunnel's pcap record cannot be stored", {OutOfMemoryAt::PcapRecord, 1}, Via::Socket},
        {"the reply's pieces cannot be gathered", {OutOfMemoryAt::Nowhere, 0}, Via::PiecesOutOfMemory},
        {"the client has gone: the send fails", {OutOfMemoryAt::Nowhere, 0}, Via::ClientGone},
    };
    const std::string request =
        "request=pull channel=layer-1 channel=tunnel channel=l3 type=aggregated pcap=true pcapOpt=no-metadata";
    const std::string outOfMemory = "Failed to build the reply: out of memory\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // Starts without scarcity, so the manager starts and takes its first port figures
        // normally; the scarcity is set only for the request under test.
        ScarceConsumers scarce(consumers, {OutOfMemoryAt::Nowhere, 0});
        // The count of 4 in place at start is the baseline that the later count of 6 is compared
        // with.
        setStateChanges(4);
        start(2, &scarce);
        // firstL1Pull is cleared, so only ports whose figures changed get a row.
        firstL1Pull = false;
        vyxSim.clearDrops();
        feed({rawDrop("TUNNEL", 6000000)});
        // the link went down and up again
        setStateChanges(6);

        scarce.setScarcity(row.scarcity);
        switch (row.via) {
        case Via::Socket:
            EXPECT_EQ(ask(request), outOfMemory);
            break;
        case Via::PiecesOutOfMemory: {
            PiecesOutOfMemory connection(request);
            manager->handleCliClient(connection);
            EXPECT_EQ(connection.sent, std::vector<std::string>{outOfMemory});
            break;
        }
        case Via::ClientGone: {
            ClientGone connection(request);
            manager->handleCliClient(connection);
            break;
        }
        }
        // Later requests get formatters without scarcity, because the wrappers copy the scarcity
        // when they are made.
        scarce.setScarcity({OutOfMemoryAt::Nowhere, 0});
        removeFilesIn(kPcapDir);

        // The change of 4 to 6 was not sent, so the next pull shows it as 2; the pull after that
        // has no change left to show.
        const std::string next = ask("request=pull channel=layer-1 type=aggregated");
        EXPECT_EQ(swp1Rows(next), std::vector<std::string>{"2 0 0"}) << next;
        const std::string after = ask("request=pull channel=layer-1 type=aggregated");
        EXPECT_EQ(swp1Rows(after), std::vector<std::string>{}) << after;
    }
}

TEST_F(LayerOneRequestTest, FailedFirstPullLeavesTheUnchangedPortsToTheNextOne)
{
    // Render mode: the first layer-1 pull takes its port figures but its reply cannot be rendered.
    ScarceConsumers scarce(consumers, {OutOfMemoryAt::Render, 0});
    start(2, &scarce);
    firstL1Pull = true;
    EXPECT_EQ(ask("request=pull channel=layer-1 type=aggregated"), "Failed to build the reply: out of memory\n");
    // A reply that was not sent leaves firstL1Pull set, so the next pull still shows every port.
    EXPECT_TRUE(firstL1Pull) << "nobody saw the ports of the first pull";
    scarce.setScarcity({OutOfMemoryAt::Nowhere, 0});
    const std::string next = ask("request=pull channel=layer-1 type=aggregated");
    // On that next pull the unchanged swp1 gets a row with 0 changes, and the flag is then
    // cleared.
    EXPECT_EQ(swp1Rows(next), std::vector<std::string>{"0 0 0"}) << next;
    EXPECT_FALSE(firstL1Pull);
}

TEST_F(LayerOneRequestTest, EveryAllocationOfALayerOnePullMayFailAndNoPortChangeIsLostOrShownTwice)
{
    start();
    firstL1Pull = false;
    const std::string request = "request=pull channel=layer-1 channel=tunnel type=aggregated";
    const std::string outOfMemory = "Failed to build the reply: out of memory\n";
    uint64_t stateChanges = 4;
    std::map<std::string, int> outcomes;
    for (long nth = 0;; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        // Each round raises the count by one, so every round has a change of exactly 1 to show
        // once.
        setStateChanges(++stateChanges);
        vyxSim.clearDrops();
        feed({aggDrop("TUNNEL", 5)});
        PreparedConnection connection(request);
        bool refused = false;
        if (!serveWithAllocationFailing(*manager, connection, nth, refused)) {
            break;
        }
        // waitpid with -1 and WNOHANG fails with ECHILD only when the process has no children at
        // all, so a tool process left running or not reaped shows up here.
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a tool was left behind";
        EXPECT_EQ(errno, ECHILD);

        // the change is shown once: by the reply, or else by the next pull
        const std::vector<std::string> shown = swp1Rows(connection.reply);
        // The follow-up pull runs with no allocation failing and shows whatever change the round's
        // reply did not show.
        const std::vector<std::string> next = swp1Rows(ask("request=pull channel=layer-1 type=aggregated"));
        std::vector<std::string> both = shown;
        both.insert(both.end(), next.begin(), next.end());
        EXPECT_EQ(both, std::vector<std::string>{"1 0 0"}) << connection.reply;
        if (connection.reply == outOfMemory) {
            // A reply that came out as the failure line must not have shown the change too.
            EXPECT_TRUE(shown.empty());
            ++outcomes["next pull"];
        } else {
            ++outcomes[refused ? "absorbed" : "whole"];
        }
        if (!refused || HasFailure()) {
            break;
        }
    }
    EXPECT_GT(outcomes["next pull"], 0);
    EXPECT_EQ(outcomes["whole"], 1) << "the last round, with no allocation failing";
}

TEST_F(RequestTest, LayerOneKeepsItsLayoutAndPullsTheLibraryOnlyWithARawSink)
{
    start();
    feed({aggDrop("L3", 5)});
    VyxChannelIf* layer1 = manager->getChannel("layer-1");
    ASSERT_NE(layer1, nullptr);

    // layer-1 sorts after l3, so its poll times make the window; the flow has no L1 row
    timespec before = layer1->getLastTimePoll();
    // Without pcap, layer-1 pulls no library events, so the only pull is l3's; l3's flow has no
    // place in the port layout, and the reply shows the empty port table.
    std::string reply = ask("request=pull channel=layer-1 channel=l3 type=aggregated");
    timespec after = layer1->getLastTimePoll();
    EXPECT_EQ(reply, manager->sampleWindow(before, after) + kEmptyL1Table);
    ASSERT_EQ(pulls().size(), 1u) << joinLines(vyxSim.trace());
    EXPECT_NE(pulls()[0].find("channel=4 "), std::string::npos) << pulls()[0];

    // With pcap asked for, layer-1 gets the raw sink too and so pulls the library, also
    // when the file cannot be made.
    rmdir(kPcapDir);
    // An empty plain file where the folder should be makes creating the capture file fail, as in
    // the earlier pcap test.
    writeFile(kPcapDir, "");
    vyxSim.clearTrace();
    before = layer1->getLastTimePoll();
    reply = ask("request=pull channel=layer-1 type=aggregated pcap=true");
    after = layer1->getLastTimePoll();
    // The reply begins with the pcap error line; the part after it is compared.
    const size_t errorEnd = reply.find('\n', 1);
    ASSERT_NE(errorEnd, std::string::npos);
    EXPECT_EQ(reply.substr(errorEnd + 1), manager->sampleWindow(before, after) + kEmptyL1Table);
    ASSERT_EQ(pulls().size(), 1u) << joinLines(vyxSim.trace());
    // This time the one pull is layer-1's own, at position 5 in the channel file.
    EXPECT_NE(pulls()[0].find("channel=5 "), std::string::npos) << pulls()[0];
    unlink(kPcapDir);
}

TEST_F(RequestTest, AclAloneAddsTheRulesSection)
{
    start();
    feed({rawDrop("ACL", 5000000, kAclExtra)});
    // With acl as the only channel, the rules section follows the table under a "Rules Info"
    // title.
    EXPECT_EQ(ask("request=pull channel=acl"), kRawAclTable + "\nRules Info\n" + kAclRules);

    feed({aggDrop("ACL", 9, kAclExtra)});
    VyxChannelIf* acl = manager->getChannel("acl");
    const timespec before = acl->getLastTimePoll();
    const std::string reply = ask("request=pull channel=acl type=aggregated");
    const timespec after = acl->getLastTimePoll();
    EXPECT_EQ(reply, manager->sampleWindow(before, after) + kAggAclTable + "\nRules Info\n" + kAclRules);

    // beside another channel the rules are not shown
    feed({rawDrop("ACL", 5000000, kAclExtra)});
    // With a second channel in the request, only the table is shown.
    EXPECT_EQ(ask("request=pull channel=acl channel=l2"), kRawAclTable);
}

TEST_F(RequestTest, ReplyOfManyPiecesGoesOutInTheRecordsOfOneText)
{
    start();
    // several records of text in pieces: the path line, the table, the rules title, the rules
    std::vector<std::string> lines;
    // 200 drops make the reply larger than one 4096-byte send buffer can carry in a single record.
    for (int i = 0; i < 200; ++i) {
        lines.push_back(rawDrop("ACL", 5000000 + i, kAclExtra));
    }
    feed(lines);
    std::vector<std::string> records;
    int chunk = 0;
    const std::string reply = ask("request=pull channel=acl pcap=true", 4096, &records, &chunk);
    ASSERT_GT(chunk, 0);
    ASSERT_GT(records.size(), 3u) << reply.size() << " bytes in records of " << chunk;
    // Every record except the last is exactly chunk bytes, so the records are cut from the reply
    // as one continuous text, not along its pieces.
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        EXPECT_EQ(records[i].size(), static_cast<size_t>(chunk)) << "record " << i << " of " << records.size();
    }
    EXPECT_LE(records.back().size(), static_cast<size_t>(chunk));
    EXPECT_EQ(reply.find("\nPCAP file path : "), 0u);
    EXPECT_NE(reply.find("\nRules Info\n"), std::string::npos);
    // Counting newlines: the path line holds 3, the raw table 3 header lines plus 200 rows, the
    // rules title 2, and the rules 2 header lines plus 200 rows.
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 3 + (3 + 200) + 2 + (2 + 200));
}

TEST_F(RequestTest, EventsTheLayoutSkipsGetNoDetailRows)
{
    // "acl" also carries L1 here, so its aggregated pull yields port rows that the flow layout
    // cannot show; they must not leave rules filed under another row's number
    writeFile(kChannelFile, R"({"vyxorant": {"channels": {"acl": {"drop_category_list": ["ACL", "L1"]}}}})");
    // A veth pair with both ends up; swp1 is taken down after start, so the first pull finds a
    // port whose state changed.
    ASSERT_EQ(std::system("ip link del swp1 2>/dev/null; ip link add swp1 type veth peer name swp2 && ip link set swp1 up && ip link set swp2 up"), 0);
    start();
    ASSERT_EQ(std::system("ip link set swp1 down"), 0);
    feed({aggDrop("ACL", 9, kAclExtra)});
    VyxChannelIf* acl = manager->getChannel("acl");
    ASSERT_NE(acl, nullptr);
    const timespec before = acl->getLastTimePoll();
    // with a pcap file both sinks are given, so the library is pulled beside the port rows
    const std::string reply = ask("request=pull channel=acl type=aggregated pcap=true");
    const timespec after = acl->getLastTimePoll();
    // The link is deleted before the checks, so a failed check cannot leave it behind.
    std::system("ip link del swp1");
    // Only the tail is compared: the reply begins with the pcap path line, whose file name the
    // writer chooses.
    const std::string tail = manager->sampleWindow(before, after) + kAggAclTable + "\nRules Info\n" + kAclRules;
    ASSERT_GE(reply.size(), tail.size()) << reply;
    EXPECT_EQ(reply.substr(reply.size() - tail.size()), tail) << reply;
}

TEST_F(RequestTest, BufferAloneAddsTheBufferSectionInTheSwitchUnits)
{
    // Sets the units the manager reads at start: 2048 bytes for occupancy and 8 nanoseconds for
    // latency.
    qzSim.write("switch.json", R"({"span": {"occupancy_unit": 2048, "latency_unit": 8}})");
    start();
    ASSERT_EQ(manager->getOccupancyUnit(), 2048u);
    // the first drop carries no buffer details: the details row keeps the number of its raw row
    feed({rawDrop("BUFFER", 4000000), latencyReason(rawDrop("BUFFER", 5000000, kBufferExtra))});
    EXPECT_EQ(ask("request=pull channel=buffer"), kRawBufferTable + "\nBuffer Info\n" + kBufferDetails);

    feed({latencyReason(aggDrop("BUFFER", 2, kAggBufferExtra))});
    VyxChannelIf* buffer = manager->getChannel("buffer");
    const timespec before = buffer->getLastTimePoll();
    const std::string reply = ask("request=pull channel=buffer type=aggregated");
    const timespec after = buffer->getLastTimePoll();
    EXPECT_EQ(reply, manager->sampleWindow(before, after) + kAggBufferTable + "\nBuffer Info\n" + kAggBufferDetails);

    feed({rawDrop("BUFFER", 4000000), rawDrop("BUFFER", 5000000, kBufferExtra)});
    // With another channel in the request, the buffer section is left out.
    EXPECT_EQ(ask("request=pull channel=buffer channel=l2"), kRawBufferTable);
}

TEST_F(RequestTest, BufferChannelDoesNotExistOnRevisionOne)
{
    start(1);
    feed({rawDrop("BUFFER", 5000000, kBufferExtra)});
    // On revision 1 the buffer channel is not created, so naming it gives the missing channel
    // line.
    EXPECT_EQ(ask("request=pull channel=buffer"), "Channel buffer does not exist\n");
}

TEST_F(RequestTest, MissingChannelDrainsNoChannelAtAll)
{
    struct Row {
        const char* reason;
        std::string request;
        std::string reply;
    };
    // Names are checked in name order and the first missing one is reported, so mmm is reported
    // before zzz; names are case-sensitive.
    const std::vector<Row> rows = {
        {"missing name sorts first", "request=pull channel=l2 channel=aaa", "Channel aaa does not exist\n"},
        {"missing name sorts last", "request=pull channel=l2 channel=zzz", "Channel zzz does not exist\n"},
        {"first missing name in name order", "request=pull channel=zzz channel=l2 channel=mmm type=aggregated",
         "Channel mmm does not exist\n"},
        {"names differ in case", "request=pull channel=L2", "Channel L2 does not exist\n"},
    };
    start();
    const std::vector<std::string> drops = {rawDrop("L2", 5000000), aggDrop("L2", 3)};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        feed(drops);
        vyxSim.clearTrace();
        EXPECT_EQ(ask(row.request), row.reply);
        // A missing name stops the request before any channel is pulled, including channels that
        // exist.
        EXPECT_TRUE(pulls().empty()) << joinLines(vyxSim.trace());
        EXPECT_EQ(pending(), joinLines(drops));
    }

    // The pcap file is made before the names are looked at; it stays without records.
    vyxSim.clearTrace();
    // The capture file is made before the names are looked up; it stays with no records, and no
    // path line is sent.
    EXPECT_EQ(ask("request=pull channel=l2 channel=zzz pcap=true"), "Channel zzz does not exist\n");
    EXPECT_TRUE(pulls().empty()) << joinLines(vyxSim.trace());
    EXPECT_EQ(pending(), joinLines(drops));
    const vyx::test::PcapFile file = vyx::test::readPcap(pcapFile());
    EXPECT_TRUE(file.opened) << file.error;
    EXPECT_TRUE(file.records.empty());
}

TEST_F(RequestTest, InvalidRequestsAreRefusedBeforeAnythingIsTouched)
{
    struct Row {
        const char* reason;
        std::string request;
        std::string reply;
        bool logged; // ERR "Invalid CLI request: <request>"
    };
    // An unknown verb is echoed straight after "Invalid request" with no space. Only malformed
    // pairs write the error log line; a missing or unknown verb logs nothing.
    const std::vector<Row> rows = {
        {"empty record", "", "Invalid request\n", false},
        {"no verb", "channel=l2 pcap=true", "Invalid request\n", false},
        {"unknown verb follows the text", "request=bogus channel=l2", "Invalid requestbogus\n", false},
        {"verbs are case-sensitive", "request=PULL channel=l2", "Invalid requestPULL\n", false},
        {"later verb decides", "request=pull request=list channel=l2", "Invalid requestlist\n", false},
        {"pair without '='", "request=pull channel", "Invalid request\n", true},
        {"pair with two '='", "request=pull channel=a=b", "Invalid request\n", true},
        {"pair without a value", "request=pull channel=", "Invalid request\n", true},
        {"two blanks in a row", "request=pull  channel=l2", "Invalid request\n", true},
        {"bad pair after a pcap request", "pcap=true request=pull channel=l2 junk", "Invalid request\n", true},
    };
    start();
    const std::vector<std::string> drops = {rawDrop("L2", 5000000)};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason + (": " + row.request));
        feed(drops);
        vyxSim.clearTrace();
        LogCapture log;
        EXPECT_EQ(ask(row.request), row.reply);
        EXPECT_EQ(log.contains(LOG_ERR, "Invalid CLI request: " + row.request), row.logged) << log.dump();
        if (!row.logged) {
            EXPECT_TRUE(log.entries().empty()) << log.dump();
        }
        EXPECT_TRUE(pulls().empty()) << joinLines(vyxSim.trace());
        EXPECT_EQ(pending(), joinLines(drops));
        // only "no verb" asked for a file with a valid record
        removeFilesIn(kPcapDir);
    }
}

TEST_F(RequestTest, ValuesOtherThanTheFlagValuesChangeNothing)
{
    struct Row {
        const char* reason;
        std::string request;
        bool aggregated;
        bool pcap;
    };
    // type must be exactly aggregated and pcap exactly true; once aggregated, a later type pair
    // does not switch back, and keys that are unknown or empty are skipped.
    const std::vector<Row> rows = {
        {"later verb decides", "request=dump request=pull channel=l2", false, false},
        {"aggregated stays set", "request=pull type=aggregated type=raw channel=l2", true, false},
        {"other type value", "request=pull type=Aggregated channel=l2", false, false},
        {"pcap needs exactly true", "request=pull pcap=TRUE channel=l2", false, false},
        {"pcapOpt alone makes no file", "request=pull pcapOpt=no-metadata channel=l2", false, false},
        {"unknown keys are ignored", "colour=blue request=pull channel=l2 =x", false, false},
        {"order of pairs does not matter", "channel=l2 pcap=true request=pull", false, true},
    };
    start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason + (": " + row.request));
        feed({rawDrop("L2", 5000000), rawDrop("L2", 7000000)});
        VyxChannelIf* l2 = manager->getChannel("l2");
        const timespec before = l2->getLastTimePoll();
        const std::string reply = ask(row.request);
        const timespec after = l2->getLastTimePoll();
        std::string expected;
        if (row.pcap) {
            expected = "\nPCAP file path : " + pcapFile() + "\n\n";
        } else {
            EXPECT_TRUE(filesIn(kPcapDir).empty());
        }
        // The aggregated rows show no flows, because only raw drops were fed.
        expected += row.aggregated ? manager->sampleWindow(before, after) + kEmptyAggTable : kRawL2Table;
        EXPECT_EQ(reply, expected);
        EXPECT_EQ(pending(), "");
        removeFilesIn(kPcapDir);
    }
}

TEST_F(RequestTest, OtherVerbsWithPcapLeaveAnEmptyFileAndNoPath)
{
    start();
    // The getchannels reply is a JSON text, so it begins with a brace.
    const std::string channels = ask("request=getchannels");
    EXPECT_EQ(channels.rfind("{", 0), 0u) << channels;
    EXPECT_EQ(ask("request=getchannels pcap=true"), channels);
    EXPECT_EQ(ask("request=bogus pcap=true"), "Invalid requestbogus\n");
    const std::string dump = ask("request=dump pcap=true");
    EXPECT_FALSE(dump.empty());
    EXPECT_EQ(dump.find("PCAP"), std::string::npos) << dump;
    const std::vector<std::string> files = filesIn(kPcapDir);
    // Every verb with pcap=true, even the refused one, made a capture file, so there are three
    // files for three requests.
    ASSERT_EQ(files.size(), 3u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const vyx::test::PcapFile file = vyx::test::readPcap(path);
        EXPECT_TRUE(file.opened) << file.error;
        EXPECT_TRUE(file.records.empty());
        // 24 bytes is the size of a pcap file header alone: each file has its header and no
        // records.
        EXPECT_EQ(readFile(path).size(), 24u);
    }
}

TEST_F(RequestTest, DumpIsTheLibrarysTextOrAFailureLine)
{
    start();
    feed({rawDrop("L2", 5000000)});
    const std::string dump = ask("request=dump");
    EXPECT_EQ(dump.rfind("=== libvyx: library parameters ===\n", 0), 0u) << dump;
    EXPECT_NE(dump.find("L2: raw 1, aggregate 0\n"), std::string::npos) << dump;
    // A dump does not drain: the drop stays in the library.
    EXPECT_EQ(pending(), rawDrop("L2", 5000000) + "\n");

    // Orders the library's next dump call to fail, so the reply is the failure line.
    vyxSim.write("fail", "vyx_dbg_generate_dump 1 1\n");
    EXPECT_EQ(ask("request=dump"), "Failed to generate dump\n");
}

TEST_F(RequestTest, NoReplyWhenNoRequestArrives)
{
    start();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    USockSeqPacket client(fds[0]);
    {
        USockSeqPacket daemonEnd(fds[1]);
        // No request ever arrives, so the manager's receive on daemonEnd gives up after one
        // second.
        daemonEnd.setTimeout(1);
        manager->handleCliClient(daemonEnd);
    }
    std::string record = "untouched";
    client.setTimeout(1);
    // The manager sent nothing: the client's first record is the empty one caused by daemonEnd
    // closing, which replaces "untouched".
    EXPECT_TRUE(client.recv(record));
    EXPECT_EQ(record, "");
}

}  // namespace
