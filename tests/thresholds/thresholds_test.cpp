// Buffer and latency thresholds against the libqzapi stand-in: set-up, lane map, the three
// table handlers fed through database-backed sources, and the removal at exit.
#include <syslog.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <swss/dbconnector.h>
#include <swss/table.h>

#include "log_capture.h"
#include "manager_doubles.h"
#include "vyxchannel.h"
#include "vyxmanager.h"
#include "vyxtableconsumable.h"

namespace {

using vyx::test::joinLines;
using vyx::test::ListSource;
using vyx::test::LogCapture;
using vyx::test::LogEntry;
using vyx::test::NoConsumers;
using vyx::test::SimFolder;

// On an 8-lane revision: lane 8 -> 0x10100 (65792), lane 12 -> 0x10200 (66048).
const char* const kSwitch = R"({
  "span": {"occupancy_unit": 96, "latency_unit": 32},
  "ports": [
    {"first_word": 1, "module": 0, "lane_bitmap": 1, "logical_port": "0x10000"},
    {"module": 1, "lane_bitmap": 1, "logical_port": "0x10100"},
    {"module": 1, "lane_bitmap": 16, "logical_port": "0x10200"}
  ],
  "lags": [{"id": "0x20001", "members": ["0x10200"]}]
})";

// Expected error messages include the SDK's own text for a status, so rows build them through this
// helper rather than a fixed string.
std::string statusText(qz_status_t status)
{
    return qz_status_str(status);
}

// Each test starts from a fresh SDK folder and a port table with Ethernet8 on lanes 8-11 and
// Ethernet12 on lane 12. It also gets three feed tables that the consumables read back. A test
// opens a manager with open(), drives the handlers or calls manager methods directly, then
// compares the SDK call trace and the captured log. TearDown closes whatever is still open.
class ThresholdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The SDK calls read the span units and the port list from this file, as the open trace
        // and the lane tests show. On the default revision, Ethernet8 and Ethernet12 resolve to
        // the two module-1 ports.
        sim.write("switch.json", kSwitch);
        // Only the first number in "lanes" selects the port, so the extra lanes and the speed
        // field change nothing here.
        portTable.set("Ethernet8", {{"speed", "100000"}, {"lanes", "8,9,10,11"}});
        portTable.set("Ethernet12", {{"lanes", "12"}});
    }
    void TearDown() override { closeManager(); }

    // The revision fixes the lanes per module, as the lane-map rows show: 2 gives 4, 4 gives 8 and
    // 5 gives none. The default, 3, is the 8-lane case used by kSwitch.
    VyxManager& open(int revision = 3)
    {
        // Closing first lets a row loop reopen with another revision without leaving two handles
        // open.
        closeManager();
        manager.reset(new VyxManager(factory, consumers, revision, lagTable, portTable));
        // Opens the SDK, initialises telemetry and reads the span units. A failure in one step is
        // logged and the next step still runs.
        manager->initializeSDKTelemetryModule();
        opened = true;
        return *manager;
    }
    // The SDK allows one open handle, so every manager closes its own.
    void closeManager()
    {
        // removeBufferConfiguration also closes the SDK, so it must run once per open. Tests that
        // call it themselves clear opened so TearDown does not repeat it.
        if (manager && opened) {
            manager->removeBufferConfiguration();
        }
        opened = false;
        manager.reset();
    }

    // Builds one expected trace line. data_type is 3 for latency (type 3) and 2 for both buffer
    // types, and latency_value carries the value only for latency. For example, setLine(15, 1,
    // 65792, 0, 10) expects data_type=2 and latency_value=0. The tests below use cmd 15 for a
    // first set, 2 for an update and 13 for a removal.
    std::string setLine(int cmd, int type, uint32_t port, int index, int value, qz_status_t status = 0) const
    {
        const int dataType = type == 3 ? 3 : 2;
        return "qz_api_tele_threshold_set handle=" + std::to_string(manager->getSdkHandle()) +
               " cmd=" + std::to_string(cmd) + " key.type=" + std::to_string(type) +
               " key.log_port=" + std::to_string(port) + " key.index=" + std::to_string(index) +
               " key.reserved=0,0,0 data.type=" + std::to_string(type) + " data.value=" + std::to_string(value) +
               " data.data_type=" + std::to_string(dataType) + " data.data_value=" + std::to_string(value) +
               " data.latency_value=" + std::to_string(type == 3 ? value : 0) + " status=" + std::to_string(status);
    }
    // The eight lines of one programming of a port.
    std::vector<std::string> setLines(int cmd, int type, uint32_t port, int value) const
    {
        std::vector<std::string> lines;
        // Indexes 0 through 7 each get one call, all with the same value.
        for (int index = 0; index < 8; ++index) {
            lines.push_back(setLine(cmd, type, port, index, value));
        }
        return lines;
    }
    // Filters the trace to the threshold calls, so the open calls and lane-map rebuilds don't
    // disturb comparisons.
    std::vector<std::string> thresholdCalls() const { return sim.trace("qz_api_tele_threshold_set"); }

    // Joins expected blocks in call order; an empty part adds nothing.
    static std::vector<std::string> concat(std::vector<std::vector<std::string>> parts)
    {
        std::vector<std::string> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    // Records come back newest first: a later add sits ahead of earlier ones, and an update leaves
    // its record in place.
    std::vector<bufferConfiguration> remembered() const { return manager->getBufferConfigurations(); }

    // The in-process database outlives a test: every test gets tables of its own.
    static int testNumber;
    std::string table(const std::string& name) const { return name + "_" + std::to_string(testId); }

    // testId must be declared before the tables below, because members initialise in declaration
    // order and table() reads it while those tables are built.
    const int testId = ++testNumber;
    // The folder receives switch.json and the fail list, and the trace of SDK calls is read back
    // from it.
    SimFolder sim{"QZ_SIM_DIR"};
    swss::DBConnector db{"CONFIG_DB", 0};
    swss::Table portTable{&db, table("VYX_TEST_PORT")};
    swss::Table lagTable{&db, table("VYX_TEST_LAG_MEMBER")};
    // Each feed writes to the same table its consumable reads, so a set or del on a feed becomes
    // an entry for the next handler call.
    swss::Table queueBufferFeed{&db, table("VYX_TEST_QUEUE_BUFFER")};
    swss::Table queueLatencyFeed{&db, table("VYX_TEST_QUEUE_LATENCY")};
    swss::Table pgBufferFeed{&db, table("VYX_TEST_PG_BUFFER")};
    SonicTableConsumable queueBuffer{&db, table("VYX_TEST_QUEUE_BUFFER")};
    SonicTableConsumable queueLatency{&db, table("VYX_TEST_QUEUE_LATENCY")};
    SonicTableConsumable pgBuffer{&db, table("VYX_TEST_PG_BUFFER")};
    VyxChannelFactory factory;
    NoConsumers consumers;
    std::unique_ptr<VyxManager> manager;
    bool opened = false;
};

// Counts fixture objects across the whole run, giving each test distinct table names.
int ThresholdTest::testNumber = 0;

TEST_F(ThresholdTest, SetUpOpensTelemetryAndReadsTheSpanUnits)
{
    open();
    EXPECT_NE(manager->getSdkHandle(), 0u);
    EXPECT_EQ(manager->getOccupancyUnit(), 96u);
    EXPECT_EQ(manager->getLatencyUnit(), 32u);
    const std::string handle = std::to_string(manager->getSdkHandle());
    // open issues exactly these three calls, in this order. The span units come from the span
    // block of kSwitch.
    EXPECT_EQ(sim.trace(), (std::vector<std::string>{
                               "qz_api_open params=null handle=ptr out.handle=" + handle + " status=0",
                               "qz_api_tele_init_set handle=" + handle + " params.reserved=0 status=0",
                               "qz_api_span_attributes_get handle=" + handle +
                                   " attrs=ptr out.occupancy_unit=96 out.latency_unit=32 status=0",
                           }));
}

TEST_F(ThresholdTest, SetUpGoesOnPastEveryFailure)
{
    struct Row {
        const char* reason;
        std::string fail;
        std::vector<std::string> errors;
        uint32_t occupancy;
        uint16_t latency;
    };
    // Each fail line names a call, the status to return and how many calls it covers. When open
    // fails, the handle stays 0 and the later two calls return 5 on it. When only the span read
    // fails, both units keep 0.
    const std::vector<Row> rows = {
        {"span read fails: both units stay 0", "qz_api_span_attributes_get 3\n",
         {"Failed to get SDK span attributes, error: [3]: [" + statusText(3) + "]"}, 0, 0},
        {"telemetry init fails", "qz_api_tele_init_set 1\n",
         {"Failed to init SDK telemetry, error: [1]: [" + statusText(1) + "]"}, 96, 32},
        {"open fails: the rest runs on the empty handle", "qz_api_open 11 1\n",
         {"Failed to open SDK handler, error: [11]: [" + statusText(11) + "]",
          "Failed to init SDK telemetry, error: [5]: [" + statusText(5) + "]",
          "Failed to get SDK span attributes, error: [5]: [" + statusText(5) + "]"},
         0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        sim.write("fail", row.fail);
        LogCapture log;
        open();
        std::vector<LogEntry> expected;
        for (const auto& text : row.errors) {
            expected.push_back({LOG_ERR, text});
        }
        EXPECT_EQ(log.entries(), expected) << log.dump();
        EXPECT_EQ(manager->getOccupancyUnit(), row.occupancy);
        EXPECT_EQ(manager->getLatencyUnit(), row.latency);
        // The fail list is emptied before closing, so the close and the next row's open succeed.
        sim.write("fail", "");
        closeManager();
    }
}

TEST_F(ThresholdTest, LaneIndexIsTheLowestBitWithinTheModule)
{
    struct Row {
        const char* reason;
        int bitmap;
        int lanes;
        int expected;
    };
    // The lowest set bit counts only if it lies below the lane count, and the count, passed by
    // reference, must come back unchanged. For example, 0xF0 on 8 lanes gives bit 4. 16 on 4 lanes
    // gives -1, since bit 4 is a fifth lane. 0x80 on 16 lanes gives 7, since a uint8_t has no
    // higher bit.
    const std::vector<Row> rows = {
        {"bit 2 on 4 lanes", 4, 4, 2},
        {"bit 4 lies outside 4 lanes", 16, 4, -1},
        {"bit 4 on 8 lanes", 16, 8, 4},
        {"lowest of several", 0xF0, 8, 4},
        {"top bit on 8 lanes", 0x80, 8, 7},
        {"no bit set", 0, 8, -1},
        {"no lanes", 1, 0, -1},
        {"negative lanes", 1, -4, -1},
        {"more lanes than bits", 0x80, 16, 7},
    };
    open();
    for (const Row& row : rows) {
        int lanes = row.lanes;
        EXPECT_EQ(manager->getLaneIndex(static_cast<uint8_t>(row.bitmap), lanes), row.expected)
            << row.reason << ": bitmap " << row.bitmap << ", lanes " << row.lanes;
        EXPECT_EQ(lanes, row.lanes);
    }
}

TEST_F(ThresholdTest, LaneMapFollowsTheRevisionAndKeepsTheFirstOfTwoPorts)
{
    // The first entry is never mapped: no module 5 error appears, even on the revision without
    // lanes. On 4 lanes per module, module 2 bitmap 4 gives lane 2*4+2 = 10 for port 200. Bitmap
    // 12 yields the same lane, so port 201 is dropped and 200 kept. Module 3 bitmap 16 has bit 4
    // beyond 4 lanes, hence the module 3 error. On 8 lanes the lanes are 0, 18 and 28.
    sim.write("switch.json", R"({"ports": [
        {"first_word": 2, "module": 5, "lane_bitmap": 0, "logical_port": 1},
        {"module": 0, "lane_bitmap": 15, "logical_port": 100},
        {"module": 2, "lane_bitmap": 4, "logical_port": 200},
        {"module": 2, "lane_bitmap": 12, "logical_port": 201},
        {"module": 3, "lane_bitmap": 16, "logical_port": 300}
    ]})");
    struct Row {
        const char* reason;
        int revision;
        std::map<int, unsigned int> map;
        std::vector<std::string> errors;
    };
    const std::string moduleError = "Failed to get lane index from lane bit map, module: ";
    const std::vector<Row> rows = {
        {"4 lanes per module", 2, {{0, 100}, {10, 200}}, {moduleError + "[3]"}},
        {"8 lanes per module", 4, {{0, 100}, {18, 200}, {28, 300}}, {}},
        {"revision without lanes", 5, {},
         {moduleError + "[0]", moduleError + "[2]", moduleError + "[2]", moduleError + "[3]"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        open(row.revision);
        // A stale entry that the rebuild must clear; no expected map contains 999.
        bufferConfigPortsMap[999] = 1;
        LogCapture log;
        manager->createPortNameToLogicalIndexMap();
        // Copied into a std::map so it compares against the row's map by content.
        const std::map<int, unsigned int> built(bufferConfigPortsMap.begin(), bufferConfigPortsMap.end());
        EXPECT_EQ(built, row.map);
        std::vector<LogEntry> expected;
        for (const auto& text : row.errors) {
            expected.push_back({LOG_ERR, text});
        }
        EXPECT_EQ(log.entries(), expected) << log.dump();
        closeManager();
    }
}

TEST_F(ThresholdTest, LaneMapIsEmptyWhenThePortListCannotBeRead)
{
    struct Row {
        const char* reason;
        std::string fail;
        std::string error;
    };
    // The line "qz_api_port_device_get 0 1" lets the count call succeed, so the second call, the
    // list, is the one that fails with 11.
    const std::vector<Row> rows = {
        {"count fails", "qz_api_port_device_get 3 1\n",
         "Fail to get number of ports on device from SDK, error: [3]: [" + statusText(3) + "]"},
        {"list fails", "qz_api_port_device_get 0 1\nqz_api_port_device_get 11 1\n",
         "Fail to get ports list from SDK, error: [11]: [" + statusText(11) + "]"},
    };
    open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // A good build comes first, so an empty map afterwards shows that a failed read clears
        // what was there.
        manager->createPortNameToLogicalIndexMap();
        ASSERT_FALSE(bufferConfigPortsMap.empty());
        sim.write("fail", row.fail);
        LogCapture log;
        manager->createPortNameToLogicalIndexMap();
        EXPECT_TRUE(bufferConfigPortsMap.empty());
        EXPECT_EQ(log.entries(), (std::vector<LogEntry>{{LOG_ERR, row.error}})) << log.dump();
    }
}

TEST_F(ThresholdTest, AcceptedValuesFollowEachHandlersLimit)
{
    enum Handler { QUEUE_BUFFER, QUEUE_LATENCY, PG_BUFFER };
    struct Row {
        const char* reason;
        Handler handler;
        std::string value;
        int programmed; // -1: refused
        int shown;      // the value in the message
    };
    // The buffer handlers accept 0 to 100 and the latency handler 0 to 1048575. The text is read
    // as a leading integer, so blanks before it and characters after it are dropped: "42abc"
    // programs 42. A refused value is logged with the parsed number, makes no SDK call and is not
    // remembered.
    const std::vector<Row> rows = {
        {"queue buffer upper limit", QUEUE_BUFFER, "100", 100, 100},
        {"queue buffer above the limit", QUEUE_BUFFER, "101", -1, 101},
        {"negative", QUEUE_BUFFER, "-1", -1, -1},
        {"zero programs 0", QUEUE_BUFFER, "0", 0, 0},
        {"trailing characters ignored", QUEUE_BUFFER, "42abc", 42, 42},
        {"leading blanks ignored", QUEUE_BUFFER, "   42", 42, 42},
        {"pg buffer upper limit", PG_BUFFER, "100", 100, 100},
        {"pg buffer above the limit", PG_BUFFER, "101", -1, 101},
        {"queue latency upper limit", QUEUE_LATENCY, "1048575", 1048575, 1048575},
        {"queue latency above the limit", QUEUE_LATENCY, "1048576", -1, 1048576},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reason) + ": " + row.value);
        // Reopened per row so each row starts with nothing remembered.
        open();
        // A refused value stops the handler before any SDK call, so the whole trace stays empty.
        // An accepted one also rebuilds the lane map, which is why that branch compares only
        // thresholdCalls().
        sim.clearTrace();
        LogCapture log;
        int type = 0;
        bufferType kind = BUFFER_TYPE_QUEUE_BUFFER;
        std::string setMessage;
        if (row.handler == QUEUE_BUFFER) {
            queueBufferFeed.set("Ethernet8", {{"threshold_value", row.value}});
            manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer);
            type = 1;
            setMessage = "Setting queue buffer threshold to ";
        } else if (row.handler == PG_BUFFER) {
            pgBufferFeed.set("Ethernet8", {{"threshold_value", row.value}});
            manager->handleVyxPgBufferThresholdConsumableTable(pgBuffer);
            type = 2;
            kind = BUFFER_TYPE_PG_BUFFER;
            setMessage = "Setting pg buffer threshold to ";
        } else {
            queueLatencyFeed.set("Ethernet8", {{"threshold_value", row.value}});
            manager->handleVyxQueueLatencyThresholdConsumableTable(queueLatency);
            type = 3;
            kind = BUFFER_TYPE_QUEUE_LATENCY;
            setMessage = "Setting queue latency threshold to ";
        }
        if (row.programmed < 0) {
            EXPECT_EQ(log.entries(),
                      (std::vector<LogEntry>{
                          {LOG_ERR, "Unsupported threshold value (" + std::to_string(row.shown) + ") configured"}}))
                << log.dump();
            EXPECT_TRUE(sim.trace().empty()) << joinLines(sim.trace());
            EXPECT_TRUE(remembered().empty());
        } else {
            EXPECT_EQ(log.entries(), (std::vector<LogEntry>{{LOG_NOTICE, setMessage + std::to_string(row.shown) +
                                                                             " for port Ethernet8"}}))
                << log.dump();
            // Ethernet8's lane 8 is logical port 65792 (0x10100), and a first set goes out with
            // cmd 15.
            EXPECT_EQ(thresholdCalls(), setLines(15, type, 65792, row.programmed));
            EXPECT_EQ(remembered(), (std::vector<bufferConfiguration>{{"Ethernet8", kind}}));
        }
    }
}

TEST_F(ThresholdTest, SecondSetIsAnUpdateAndAnotherTypeGetsItsOwnRecord)
{
    open();
    queueBufferFeed.set("Ethernet8", {{"threshold_value", "10"}});
    manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer);
    queueBufferFeed.set("Ethernet12", {{"threshold_value", "20"}});
    manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer);
    queueBufferFeed.set("Ethernet8", {{"threshold_value", "30"}});
    manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer);
    pgBufferFeed.set("Ethernet8", {{"threshold_value", "40"}});
    manager->handleVyxPgBufferThresholdConsumableTable(pgBuffer);

    // The third set on Ethernet8 has the same port and type as the first, so it goes out as an
    // update (cmd 2). A PG buffer value on the same port is a separate record with cmd 15.
    EXPECT_EQ(thresholdCalls(), concat({setLines(15, 1, 65792, 10), setLines(15, 1, 66048, 20),
                                        setLines(2, 1, 65792, 30), setLines(15, 2, 65792, 40)}));
    EXPECT_EQ(remembered(), (std::vector<bufferConfiguration>{{"Ethernet8", BUFFER_TYPE_PG_BUFFER},
                                                              {"Ethernet12", BUFFER_TYPE_QUEUE_BUFFER},
                                                              {"Ethernet8", BUFFER_TYPE_QUEUE_BUFFER}}));
}

TEST_F(ThresholdTest, EntryFieldsAreReadInOrder)
{
    open();
    LogCapture log;
    ListSource source;
    // An add, then an update; a field of another name is only noted, whatever it holds.
    source.add(swss::KeyOpFieldsValuesTuple{
        "Ethernet8", "SET", {{"threshold_value", "5"}, {"mode", "not a number"}, {"threshold_value", "6"}}});
    manager->handleVyxQueueBufferThresholdConsumableTable(source);
    // The second threshold_value in the same entry finds the record made by the first, so it is
    // sent as an update.
    EXPECT_EQ(thresholdCalls(), concat({setLines(15, 1, 65792, 5), setLines(2, 1, 65792, 6)}));
    // Both values share one record, because the update does not add another.
    EXPECT_EQ(remembered().size(), 1u);
    EXPECT_EQ(log.entries(), (std::vector<LogEntry>{
                                 {LOG_NOTICE, "Setting queue buffer threshold to 5 for port Ethernet8"},
                                 {LOG_NOTICE, "Unsupported key, ignoring..."},
                                 {LOG_NOTICE, "Setting queue buffer threshold to 6 for port Ethernet8"},
                             }))
        << log.dump();

    // Only an unknown field: no SDK call at all.
    sim.clearTrace();
    log.clear();
    // An unknown field on a port with no record makes the handler log its notice and nothing more.
    queueBufferFeed.set("Ethernet12", {{"threshold", "7"}});
    manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer);
    EXPECT_TRUE(sim.trace().empty()) << joinLines(sim.trace());
    EXPECT_EQ(log.entries(), (std::vector<LogEntry>{{LOG_NOTICE, "Unsupported key, ignoring..."}}));
}

TEST_F(ThresholdTest, PortChannelIsRefusedAfterTheLaneMapIsRebuilt)
{
    open();
    LogCapture log;
    queueLatencyFeed.set("PortChannel0001", {{"threshold_value", "500"}});
    manager->handleVyxQueueLatencyThresholdConsumableTable(queueLatency);
    // Two device calls, matching the count and list steps whose errors appear in the empty-map
    // test. The lane map is therefore rebuilt even for a name that is then refused.
    EXPECT_EQ(sim.trace("qz_api_port_device_get").size(), 2u);
    EXPECT_TRUE(thresholdCalls().empty());
    EXPECT_TRUE(remembered().empty());
    // The setting notice comes before the refusal, so that notice alone does not show the value
    // took effect.
    EXPECT_EQ(log.entries(),
              (std::vector<LogEntry>{
                  {LOG_NOTICE, "Setting queue latency threshold to 500 for port PortChannel0001"},
                  {LOG_ERR, "PortChannel's threshold's configuration are not supported, LAG: [PortChannel0001]"},
              }))
        << log.dump();

    log.clear();
    sim.clearTrace();
    // Nothing was remembered for the LAG, so the delete only logs its notice.
    queueLatencyFeed.del("PortChannel0001");
    manager->handleVyxQueueLatencyThresholdConsumableTable(queueLatency);
    EXPECT_TRUE(sim.trace().empty());
    EXPECT_EQ(log.entries(),
              (std::vector<LogEntry>{{LOG_NOTICE, "Removing queue latency threshold for port PortChannel0001"}}));
}

TEST_F(ThresholdTest, FailedFourthIndexLeavesTheFirstThreeAndRemembersNothing)
{
    open();
    // The first three threshold calls succeed and the fourth returns 10. The three calls already
    // made are not undone, and no further index is tried.
    sim.write("fail", "qz_api_tele_threshold_set 0 3\nqz_api_tele_threshold_set 10 1\n");
    LogCapture log;
    pgBufferFeed.set("Ethernet12", {{"threshold_value", "70"}});
    manager->handleVyxPgBufferThresholdConsumableTable(pgBuffer);
    EXPECT_EQ(thresholdCalls(), (std::vector<std::string>{setLine(15, 2, 66048, 0, 70), setLine(15, 2, 66048, 1, 70),
                                                          setLine(15, 2, 66048, 2, 70),
                                                          setLine(15, 2, 66048, 3, 70, 10)}));
    EXPECT_TRUE(remembered().empty());
    // The error names the port and the buffer type of the failed call.
    EXPECT_TRUE(log.contains(LOG_ERR, "Fail to set threshold, error: [10]: [" + statusText(10) +
                                          "] for port [Ethernet12] PG buffer"))
        << log.dump();

    // Not remembered, so the next value is an add again.
    sim.clearTrace();
    pgBufferFeed.set("Ethernet12", {{"threshold_value", "71"}});
    manager->handleVyxPgBufferThresholdConsumableTable(pgBuffer);
    EXPECT_EQ(thresholdCalls(), setLines(15, 2, 66048, 71));
    EXPECT_EQ(remembered().size(), 1u);
}

TEST_F(ThresholdTest, FailedIndexNamesEachType)
{
    const std::vector<std::pair<bufferType, std::string>> rows = {
        {BUFFER_TYPE_QUEUE_BUFFER, "Queue buffer"},
        {BUFFER_TYPE_PG_BUFFER, "PG buffer"},
        {BUFFER_TYPE_QUEUE_LATENCY, "Queue latency"},
    };
    open();
    manager->createPortNameToLogicalIndexMap();
    for (const auto& row : rows) {
        // Rewritten each row, because one failing call uses up the single listed failure.
        sim.write("fail", "qz_api_tele_threshold_set 4 1\n");
        LogCapture log;
        // The lane map built above lets Ethernet8 resolve. The return value is the SDK status,
        // here the listed 4.
        EXPECT_EQ(manager->setBufferConfigThreshold("Ethernet8", 1, row.first, BUFFER_CONFIG_ADD, false), 4u);
        EXPECT_EQ(log.entries(),
                  (std::vector<LogEntry>{{LOG_ERR, "Fail to set threshold, error: [4]: [" + statusText(4) +
                                                       "] for port [Ethernet8] " + row.second}}))
            << log.dump();
    }
}

TEST_F(ThresholdTest, DeleteRemovesOnlyWhatIsRemembered)
{
    open();
    sim.clearTrace();
    LogCapture log;
    // Not remembered: the message only.
    queueBufferFeed.set("Ethernet12", {{"speed", "1"}});
    // The set and the delete are both consumed by one handler call, in order. The set's unknown
    // field is noted, then the delete finds no record and only logs.
    queueBufferFeed.del("Ethernet12");
    manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer);
    EXPECT_TRUE(sim.trace().empty()) << joinLines(sim.trace());
    EXPECT_EQ(log.entries(), (std::vector<LogEntry>{{LOG_NOTICE, "Unsupported key, ignoring..."},
                                                    {LOG_NOTICE, "Removing queue buffer threshold for port Ethernet12"}}));

    queueBufferFeed.set("Ethernet8", {{"threshold_value", "10"}});
    queueBufferFeed.set("Ethernet12", {{"threshold_value", "20"}});
    manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer);
    ASSERT_EQ(remembered().size(), 2u);

    // Remembered: removed from the SDK and forgotten.
    sim.clearTrace();
    queueBufferFeed.del("Ethernet8");
    manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer);
    // A removal sends cmd 13 with value 0 at all eight indexes of the remembered port.
    EXPECT_EQ(thresholdCalls(), setLines(13, 1, 65792, 0));
    EXPECT_EQ(remembered(), (std::vector<bufferConfiguration>{{"Ethernet12", BUFFER_TYPE_QUEUE_BUFFER}}));

    // A removal that fails still forgets the record.
    sim.write("fail", "qz_api_tele_threshold_set 8 1\n");
    log.clear();
    queueBufferFeed.del("Ethernet12");
    manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer);
    // The failed removal is only logged; the record is dropped all the same.
    EXPECT_TRUE(remembered().empty());
    EXPECT_TRUE(log.contains(LOG_ERR, "Fail to set threshold, error: [8]: [" + statusText(8) +
                                          "] for port [Ethernet12] Queue buffer"))
        << log.dump();
}

TEST_F(ThresholdTest, OtherOperationsAreDropped)
{
    struct Row {
        const char* op;
        int handler;
        std::string message;
    };
    // Lower-case and empty operations are dropped with a notice, making no SDK call and no record.
    // The latency handler words its notice differently from the other two.
    const std::vector<Row> rows = {
        {"del", 0, "Not valid operation, ignoring..."},
        {"set", 1, "Unvalid operation, ignoring..."},
        {"", 2, "Not valid operation, ignoring..."},
    };
    open();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("operation \"") + row.op + "\"");
        ListSource source;
        source.add(swss::KeyOpFieldsValuesTuple{"Ethernet8", row.op, {{"threshold_value", "5"}}});
        LogCapture log;
        sim.clearTrace();
        if (row.handler == 0) {
            manager->handleVyxQueueBufferThresholdConsumableTable(source);
        } else if (row.handler == 1) {
            manager->handleVyxQueueLatencyThresholdConsumableTable(source);
        } else {
            manager->handleVyxPgBufferThresholdConsumableTable(source);
        }
        EXPECT_EQ(log.entries(), (std::vector<LogEntry>{{LOG_NOTICE, row.message}}));
        EXPECT_TRUE(sim.trace().empty());
        EXPECT_TRUE(remembered().empty());
    }
}

TEST_F(ThresholdTest, UnmappablePortsAreRefusedAndTheBatchGoesOn)
{
    // Five ways a port fails to resolve: Ethernet4 has no port-table entry, Ethernet16 has no
    // lanes field, and Ethernet20's lane is not a number. Ethernet24's lane is too large for an
    // int, and Ethernet28's lane 40 belongs to no SDK port.
    portTable.set("Ethernet16", {{"speed", "100000"}});
    portTable.set("Ethernet20", {{"lanes", "abc"}});
    portTable.set("Ethernet24", {{"lanes", "99999999999"}});
    portTable.set("Ethernet28", {{"lanes", "40"}});
    const std::vector<std::string> ports = {"Ethernet4", "Ethernet16", "Ethernet20", "Ethernet24", "Ethernet28"};
    open();
    for (const auto& port : ports) {
        queueBufferFeed.set(port, {{"threshold_value", "10"}});
    }
    queueBufferFeed.set("Ethernet12", {{"threshold_value", "11"}});
    LogCapture log;
    manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer);
    for (const auto& port : ports) {
        // Each unresolved port gets its own error, and the handler moves on to the next entry.
        EXPECT_TRUE(log.contains(LOG_ERR, "Fail to get port: [" + port + "] from bufferConfigPortsMap"))
            << port << "\n"
            << log.dump();
    }
    // The entry after them is still programmed.
    EXPECT_EQ(thresholdCalls(), setLines(15, 1, 66048, 11));
    EXPECT_EQ(remembered(), (std::vector<bufferConfiguration>{{"Ethernet12", BUFFER_TYPE_QUEUE_BUFFER}}));
}

TEST_F(ThresholdTest, ValueWithoutNumberIsRefusedAndTheBatchGoesOn)
{
    open();
    LogCapture log;
    queueBufferFeed.set("Ethernet8", {{"threshold_value", "abc"}});
    // Too large to parse. Like "abc", it is logged as written and does not throw.
    queueBufferFeed.set("Ethernet4", {{"threshold_value", "99999999999"}});
    queueBufferFeed.set("Ethernet12", {{"threshold_value", "11"}});
    EXPECT_NO_THROW(manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer));
    EXPECT_TRUE(log.contains(LOG_ERR, "Unsupported threshold value (abc) configured")) << log.dump();
    EXPECT_TRUE(log.contains(LOG_ERR, "Unsupported threshold value (99999999999) configured")) << log.dump();
    EXPECT_EQ(thresholdCalls(), setLines(15, 1, 66048, 11));
}

TEST_F(ThresholdTest, FirstLaneOfThePortTableSelectsTheLogicalPort)
{
    // "8,9,10,11": lane 8; "12": lane 12.
    open();
    manager->createPortNameToLogicalIndexMap();
    // Lanes 8 and 12 give logical ports 65792 and 66048, and each call returns 0 on success.
    EXPECT_EQ(manager->setBufferConfigThreshold("Ethernet8", 3, BUFFER_TYPE_QUEUE_LATENCY, BUFFER_CONFIG_ADD, false),
              0u);
    EXPECT_EQ(manager->setBufferConfigThreshold("Ethernet12", 4, BUFFER_TYPE_QUEUE_LATENCY, BUFFER_CONFIG_ADD, false),
              0u);
    EXPECT_EQ(thresholdCalls(), concat({setLines(15, 3, 65792, 3), setLines(15, 3, 66048, 4)}));
    // The lag flag refuses before anything else.
    EXPECT_EQ(manager->setBufferConfigThreshold("Ethernet8", 3, BUFFER_TYPE_QUEUE_BUFFER, BUFFER_CONFIG_ADD, true), 1u);
}

TEST_F(ThresholdTest, RevisionWithoutLaneCountMapsNoPort)
{
    open(5);
    LogCapture log;
    queueBufferFeed.set("Ethernet8", {{"threshold_value", "10"}});
    manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer);
    // Revision 5 has no lane count, so both of kSwitch's module-1 ports fail to map before the
    // value notice. Ethernet8 is then missing from the map.
    EXPECT_EQ(log.entries(), (std::vector<LogEntry>{
                                 {LOG_ERR, "Failed to get lane index from lane bit map, module: [1]"},
                                 {LOG_ERR, "Failed to get lane index from lane bit map, module: [1]"},
                                 {LOG_NOTICE, "Setting queue buffer threshold to 10 for port Ethernet8"},
                                 {LOG_ERR, "Fail to get port: [Ethernet8] from bufferConfigPortsMap"},
                             }))
        << log.dump();
    EXPECT_TRUE(thresholdCalls().empty());
    EXPECT_TRUE(remembered().empty());
}

TEST_F(ThresholdTest, RemovalAtExitRunsNewestFirstThenClosesTheSdk)
{
    open();
    queueBufferFeed.set("Ethernet8", {{"threshold_value", "10"}});
    manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer);
    queueLatencyFeed.set("Ethernet12", {{"threshold_value", "20"}});
    manager->handleVyxQueueLatencyThresholdConsumableTable(queueLatency);
    pgBufferFeed.set("Ethernet8", {{"threshold_value", "30"}});
    manager->handleVyxPgBufferThresholdConsumableTable(pgBuffer);
    const std::string handle = std::to_string(manager->getSdkHandle());

    // Records are removed newest first: PG on Ethernet8, latency on Ethernet12, then queue buffer
    // on Ethernet8. After that, telemetry is de-initialised and the handle closed, leaving it 0.
    const std::vector<std::string> expected =
        concat({setLines(13, 2, 65792, 0), setLines(13, 3, 66048, 0), setLines(13, 1, 65792, 0),
                {"qz_api_tele_deinit_set handle=" + handle + " status=0",
                 "qz_api_close handle=" + handle + " out.handle=0 status=0"}});
    sim.clearTrace();
    manager->removeBufferConfiguration();
    // removeBufferConfiguration already closed the SDK here, so TearDown must not call it again.
    opened = false;
    EXPECT_EQ(sim.trace(), expected);
    EXPECT_EQ(manager->getSdkHandle(), 0u);
}

TEST_F(ThresholdTest, RemovalAtExitGoesOnPastEveryFailure)
{
    open();
    queueBufferFeed.set("Ethernet8", {{"threshold_value", "10"}});
    queueBufferFeed.set("Ethernet12", {{"threshold_value", "20"}});
    manager->handleVyxQueueBufferThresholdConsumableTable(queueBuffer);
    ASSERT_EQ(remembered().size(), 2u);
    const std::string handle = std::to_string(manager->getSdkHandle());

    // The newest record's port lost its lanes; the de-initialisation fails too.
    portTable.del("Ethernet12");
    sim.write("fail", "qz_api_tele_deinit_set 1 1\n");
    sim.clearTrace();
    const std::vector<std::string> expected =
        concat({setLines(13, 1, 65792, 0), {"qz_api_tele_deinit_set handle=" + handle + " status=1",
                                            "qz_api_close handle=" + handle + " out.handle=0 status=0"}});
    LogCapture log;
    manager->removeBufferConfiguration();
    opened = false;
    EXPECT_EQ(sim.trace(), expected);
    EXPECT_EQ(log.entries(), (std::vector<LogEntry>{
                                 {LOG_ERR, "Fail to get port: [Ethernet12] from bufferConfigPortsMap"},
                                 {LOG_ERR, "Fail to deinit SDK telemetry, error: [1]: [" + statusText(1) + "]"},
                             }))
        << log.dump();
}

TEST_F(ThresholdTest, FailedCloseIsLogged)
{
    open();
    // The fail line covers one call, so the repeat below meets no failure.
    sim.write("fail", "qz_api_close 5 1\n");
    LogCapture log;
    manager->removeBufferConfiguration();
    EXPECT_EQ(log.entries(),
              (std::vector<LogEntry>{{LOG_ERR, "Failed to close SDK handler, error: [5]: [" + statusText(5) + "]"}}));
    // Closed for real, so the next test can open the SDK.
    manager->removeBufferConfiguration();
    opened = false;
}

TEST_F(ThresholdTest, LagLookupFindsTheLagOfAMember)
{
    lagTable.set("PortChannel0002", {{"x", "1"}});
    // Keys are LAG|member. Ethernet12 resolves to 0x10200, which kSwitch lists as the member of
    // LAG 0x20001.
    lagTable.set("PortChannel0001|Ethernet8", {{"x", "1"}});
    lagTable.set("PortChannel0001|Ethernet12", {{"x", "1"}});
    open();
    manager->createPortNameToLogicalIndexMap();
    LogCapture log;

    std::string lag = "PortChannel0001";
    uint32_t id = 0;
    EXPECT_TRUE(manager->getLagLogIndex(lag, id));
    EXPECT_EQ(id, 0x20001u);

    // A key without a member part is skipped.
    lag = "PortChannel0002";
    // On failure the out value keeps whatever it held.
    id = 7;
    EXPECT_FALSE(manager->getLagLogIndex(lag, id));
    EXPECT_EQ(id, 7u);
    EXPECT_TRUE(log.contains(LOG_ERR, "PortChannel [PortChannel0002] has no members")) << log.dump();

    // A failed LAG iteration makes the lookup fail, even for a LAG that has members.
    sim.write("fail", "qz_api_lag_port_group_iter_get 3 1\n");
    lag = "PortChannel0001";
    EXPECT_FALSE(manager->getLagLogIndex(lag, id));
    EXPECT_TRUE(log.contains(LOG_ERR, "Fail to get number of LAGS on device from SDK, error: [3]: [" +
                                          statusText(3) + "]"))
        << log.dump();
}

} // namespace
