// The manager against the libvyx stand-in, in the sandbox: library parameters, the channel
// file at its real path, the channel listing, the dump and the settings tables.
#include "sandbox.h"
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <swss/dbconnector.h>
#include <swss/table.h>

#include "log_capture.h"
#include "manager_doubles.h"
#include "usockseqpacket.h"
#include "vyxchannel.h"
#include "vyxmanager.h"
#include "vyxtableconsumable.h"

namespace {

using vyx::test::joinLines;
using vyx::test::LogCapture;
using vyx::test::NoConsumers;
using vyx::test::SimFolder;
using vyx::test::writeFile;

// Runs VyxManager against simulated libraries whose calls are recorded in the trace.log of each
// SimFolder. The tests write the real channel and XML files at these fixed paths, which they may
// do only inside the sandbox. A test creates the manager for a given revision with make(),
// initializes it from a settings table, and then compares the trace lines and the captured log
// entries. TearDown undoes initialization when it happened and requires exactly one vyx_deinit,
// with status 0. ConnectionTest adds a socket pair for the dump and listing calls, and
// SettingsTableTest adds a database table to feed the handlers.
const char* const kChannelFile = "/etc/vyxorant/vyxorant.json";
const char* const kXmlFile = "/etc/sonic/vyx/vyx.xml";

// Every record waiting on a non-blocking peer, joined.
std::string drain(int fd)
{
    std::string all;
    char buffer[65536];
    for (;;) {
        // MSG_DONTWAIT ends the loop as soon as nothing is waiting (recv returns -1) or the peer
        // has closed (recv returns 0). Each SEQPACKET record arrives whole in one recv.
        ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n <= 0) {
            return all;
        }
        all.append(buffer, static_cast<size_t>(n));
    }
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // When the test is skipped, TearDown still runs, but manager is null, so it only removes
        // the files.
        if (!vyx::test::inSandbox()) {
            GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
        }
        // If the directory already exists, mkdir fails, which is harmless. The unlinks make sure
        // every test starts without a channel file or an XML file.
        mkdir("/etc/vyxorant", 0755);
        unlink(kChannelFile);
        unlink(kXmlFile);
    }
    void TearDown() override
    {
        if (manager && initialized) {
            // Revisions other than 1 set up a buffer configuration, which has to be removed before
            // deinitializing. The trace is cleared so that only the deinitialization is checked.
            if (manager->getRevision() != 1) {
                manager->removeBufferConfiguration();
            }
            vyxSim.clearTrace();
            manager->deinitialize();
            // The library must be left clean for the next test.
            EXPECT_EQ(vyxSim.trace("vyx_deinit"), std::vector<std::string>{"vyx_deinit status=0"});
        }
        manager.reset();
        unlink(kChannelFile);
        unlink(kXmlFile);
    }

    VyxManager& make(int revision)
    {
        manager.reset(new VyxManager(factory, consumers, revision, lagTable, portTable));
        return *manager;
    }
    void initialize(swss::TableEntryEnumerable& config)
    {
        manager->initialize(config);
        initialized = true;
    }

    // Members are built in declaration order, so both environment variables are set before the
    // manager exists. Because destruction runs in reverse, the manager is destroyed before the
    // folders go away.
    SimFolder vyxSim{"VYX_SIM_DIR"};
    SimFolder qzSim{"QZ_SIM_DIR"};
    VyxChannelFactory factory;
    NoConsumers consumers;
    VyxCLTable lagTable;
    VyxCLTable portTable;
    swss::DBConnector db{"CONFIG_DB", 0};
    std::unique_ptr<VyxManager> manager;
    // This records whether TearDown still has to deinitialize; a test that deinitializes on its
    // own clears it.
    bool initialized = false;
};

TEST_F(ManagerTest, PciBandwidthReachesTheLibraryAsItsLowByte)
{
    struct Row {
        const char* reason;
        std::vector<swss::FieldValueTuple> fields; // empty: no "global" entry at all
        int expected;                              // -1: refused before vyx_init
    };
    // The value is parsed as an unsigned 32-bit number, with 0x and leading-zero prefixes
    // accepted, and only its low byte reaches the library. For example, 300 = 256 + 44 gives 44,
    // 0xFFFFFFFF gives 255, and 0x20 gives 32. The field name is matched regardless of case, and
    // the first matching field wins. Empty text, trailing characters, a minus sign, or a value
    // above 32 bits makes initialize throw before vyx_init is called.
    const std::vector<Row> rows = {
        {"field absent", {{"mode", "debug"}}, 50},
        {"no global entry", {}, 50},
        {"name in another case, hexadecimal", {{"PCI_Bandwidth", "0x20"}}, 32},
        {"octal", {{"pci_bandwidth", "010"}}, 8},
        {"above a byte keeps the low bits", {{"pci_bandwidth", "300"}}, 44},
        {"256 wraps to 0", {{"pci_bandwidth", "256"}}, 0},
        {"largest 32-bit value", {{"pci_bandwidth", "4294967295"}}, 255},
        {"first matching field wins", {{"pci_bandwidth", "7"}, {"PCI_BANDWIDTH", "9"}}, 7},
        {"no digits", {{"pci_bandwidth", "abc"}}, -1},
        {"empty value", {{"pci_bandwidth", ""}}, -1},
        {"trailing characters", {{"pci_bandwidth", "12x"}}, -1},
        {"above 32 bits", {{"pci_bandwidth", "4294967296"}}, -1},
        {"negative", {{"pci_bandwidth", "-1"}}, -1},
    };
    int tableNumber = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        vyxSim.clearTrace();
        // Each row uses a table name of its own, so the previous row's "global" entry never shows
        // up again.
        swss::Table config(&db, "VYX_PCI_" + std::to_string(tableNumber++));
        if (!row.fields.empty()) {
            config.set("global", row.fields);
        }
        make(1);
        // This is cleared first, so a row whose initialize throws does not make TearDown
        // deinitialize.
        initialized = false;
        if (row.expected < 0) {
            EXPECT_ANY_THROW(manager->initialize(config));
            EXPECT_TRUE(vyxSim.trace("vyx_init").empty()) << joinLines(vyxSim.trace());
            continue;
        }
        initialize(config);
        EXPECT_EQ(vyxSim.trace("vyx_init"),
                  std::vector<std::string>{"vyx_init enable_flag=1 pci_bandwidth=" + std::to_string(row.expected) +
                                           " xml_config_path=null option_word_48=1 option_word_52=1 "
                                           "reserved=zero status=0"});
        // Deinitializing inside the loop means the next row starts with the library uninitialized.
        manager->deinitialize();
        initialized = false;
    }
}

TEST_F(ManagerTest, FixedSettingsTableGivesFifty)
{
    // Initializing from a CLTable gives pci_bandwidth 50, as the trace shows.
    CLTable config;
    make(1);
    initialize(config);
    ASSERT_EQ(vyxSim.trace("vyx_init").size(), 1u);
    EXPECT_NE(vyxSim.trace("vyx_init")[0].find(" pci_bandwidth=50 "), std::string::npos);
}

TEST_F(ManagerTest, XmlFileIsHandedOverOnlyWhenPresent)
{
    // The parent directories are created first; if they already exist, that is fine.
    mkdir("/etc/sonic", 0755);
    mkdir("/etc/sonic/vyx", 0755);
    writeFile(kXmlFile, "<vyx/>\n");
    CLTable config;
    LogCapture log;
    make(1);
    initialize(config);
    EXPECT_TRUE(log.contains(LOG_INFO, "Initialize VYX library with custom XML file: /etc/sonic/vyx/vyx.xml"))
        << log.dump();
    ASSERT_EQ(vyxSim.trace("vyx_init").size(), 1u);
    EXPECT_NE(vyxSim.trace("vyx_init")[0].find(" xml_config_path=\"/etc/sonic/vyx/vyx.xml\" "), std::string::npos)
        << vyxSim.trace("vyx_init")[0];

    // Without the file: null pointer and no INFO line.
    manager->deinitialize();
    initialized = false;
    unlink(kXmlFile);
    vyxSim.clearTrace();
    // The log is cleared so that only the second initialization's entries are looked at.
    log.clear();
    make(1);
    initialize(config);
    EXPECT_NE(vyxSim.trace("vyx_init")[0].find(" xml_config_path=null "), std::string::npos);
    for (const auto& entry : log.entries()) {
        EXPECT_NE(entry.priority, LOG_INFO) << entry.text;
    }
}

// One channel the file should produce: its name and the group numbers it should be bound to, in
// ascending order.
struct ExpectedChannel {
    std::string name;
    std::vector<int> groups;
};

TEST_F(ManagerTest, ChannelFileCreatesChannelsInNameOrderWithGroupsInGroupOrder)
{
    const std::string path = kChannelFile;
    const std::string jsonWarning = "json exception: " + path + ": ";
    const std::string undefinedWarning = "undefined exception caught while loading " + path;
    const std::string kzr1Warning = ":- initializeDefaultVyxChannels: NOTE: VYX Buffer channel is not supported "
                                    "in KZR1 asic";
    struct Row {
        const char* reason;
        bool fileExists;
        std::string content;
        int revision;
        std::vector<ExpectedChannel> channels;
        std::string warning; // empty: none; a text ending in ": " is a prefix
    };
    // Channels are created in name order, so alpha gets id 1 and zeta gets id 2. Group names
    // ignore case, and "ACL" and "Acl" bind only once. A line is dropped only when '#' is its
    // first character. When an entry is unknown or not text, creation stops at that channel, and
    // the ones before it remain. A null list or an empty object creates a channel with no
    // bindings. Revision 1 skips only the name "buffer" in lowercase and logs the warning instead.
    const std::vector<Row> rows = {
        {"no file", false, "", 1, {}, ""},
        {"empty file", true, "", 1, {}, ""},
        {"mixed case and a group named twice", true,
         R"({"vyxorant":{"channels":{"zeta":{"drop_category_list":["l3","ACL","Acl"]},)"
         R"("alpha":{"drop_category_list":["tunnel","Buffer","l2"]}}}})",
         1, {{"alpha", {0, 3, 5}}, {"zeta", {1, 4}}}, ""},
        {"# lines are dropped, line ends are not kept", true,
         "# leading comment\n{\"vyxorant\":\n#inner comment\n{\"channels\":\n\n{\"layer-1\":"
         "{\"drop_category_list\":[\"L1\"]}}}}\n# trailing",
         1, {{"layer-1", {2}}}, ""},
        {"a blank before # keeps the line", true,
         " # comment\n{\"vyxorant\":{\"channels\":{\"a\":{\"drop_category_list\":[\"L2\"]}}}}", 1, {},
         jsonWarning},
        {"text that is no JSON", true, "{\"vyxorant\":", 1, {}, jsonWarning},
        {"unknown group in the second of three", true,
         R"({"vyxorant":{"channels":{"a":{"drop_category_list":["L2"]},)"
         R"("b":{"drop_category_list":["ACL","bogus"]},"c":{"drop_category_list":["L3"]}}}})",
         1, {{"a", {3}}}, undefinedWarning},
        {"list element that is no text", true,
         R"({"vyxorant":{"channels":{"a":{"drop_category_list":["L2"]},"b":{"drop_category_list":[["ACL"]]}}}})", 1,
         {{"a", {3}}}, jsonWarning},
        {"channel value that is a text", true, R"({"vyxorant":{"channels":{"a":"L2"}}})", 1, {}, jsonWarning},
        {"empty object and null list", true,
         R"({"vyxorant":{"channels":{"a":{},"b":{"drop_category_list":null},"c":{"other":1}}}})", 1,
         {{"a", {}}, {"b", {}}, {"c", {}}}, ""},
        {"no vyxorant section", true, R"({"other":{"channels":{"a":{}}}})", 1, {}, ""},
        {"revision 1 skips buffer but not Buffer", true,
         R"({"vyxorant":{"channels":{"buffer":{"drop_category_list":["BUFFER"]},)"
         R"("Buffer":{"drop_category_list":["L2"]}}}})",
         1, {{"Buffer", {3}}}, kzr1Warning},
        {"revision 2 creates buffer", true,
         R"({"vyxorant":{"channels":{"buffer":{"drop_category_list":["BUFFER"]}}}})", 2, {{"buffer", {0}}}, ""},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reason) + "\n" + row.content);
        unlink(kChannelFile);
        if (row.fileExists) {
            writeFile(kChannelFile, row.content);
        }
        vyxSim.clearTrace();
        LogCapture log;
        CLTable config;
        make(row.revision);
        initialize(config);

        std::vector<std::string> creates;
        std::vector<std::string> binds;
        // Ids start at 1 and follow the order of the expected channels, which is name order.
        uint32_t id = 0;
        for (const ExpectedChannel& channel : row.channels) {
            ++id;
            creates.push_back("vyx_user_channel_create type=3 channel_id_ptr=set channel_id=" + std::to_string(id) +
                              " status=0");
            for (int group : channel.groups) {
                binds.push_back("vyx_drop_reason_group_bind group=" + std::to_string(group) +
                                " channel=" + std::to_string(id) + " status=0");
            }
            VyxChannelIf* created = manager->getChannel(channel.name);
            ASSERT_NE(created, nullptr) << channel.name;
            EXPECT_EQ(created->toJSON()["id"].asUInt(), id) << channel.name;
        }
        EXPECT_EQ(vyxSim.trace("vyx_user_channel_create"), creates);
        EXPECT_EQ(vyxSim.trace("vyx_drop_reason_group_bind"), binds);

        std::vector<std::string> warnings;
        for (const auto& entry : log.entries()) {
            // Under syslog numbering, a more severe priority has a smaller number, so this
            // collects warnings and anything worse.
            if (entry.priority <= LOG_WARNING) {
                warnings.push_back(entry.text);
            }
        }
        if (row.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << log.dump();
        } else {
            ASSERT_EQ(warnings.size(), 1u) << log.dump();
            // A row warning that ends in a blank is only a prefix; the rest of the text comes from
            // jsoncpp and is not pinned down.
            if (row.warning.back() == ' ') {
                EXPECT_EQ(warnings[0].compare(0, row.warning.size(), row.warning), 0) << warnings[0];
                EXPECT_GT(warnings[0].size(), row.warning.size()) << "jsoncpp's text is missing";
            } else {
                EXPECT_EQ(warnings[0], row.warning);
            }
            // The single warning must be logged at LOG_WARNING exactly, not at a more severe
            // level.
            for (const auto& entry : log.entries()) {
                if (entry.text == warnings[0]) {
                    EXPECT_EQ(entry.priority, LOG_WARNING);
                }
            }
        }
        // Each row is torn down here, which deinitializes, resets the manager and removes the
        // files, so the next row starts fresh.
        TearDown();
        initialized = false;
    }
}

TEST_F(ManagerTest, GetChannelIsExactAndCaseSensitive)
{
    writeFile(kChannelFile, R"({"vyxorant":{"channels":{"acl":{"drop_category_list":["ACL"]}}}})");
    CLTable config;
    make(1);
    initialize(config);
    // Lookup is by exact name: a different case, an extra blank or an empty name gives null.
    EXPECT_NE(manager->getChannel("acl"), nullptr);
    EXPECT_EQ(manager->getChannel("ACL"), nullptr);
    EXPECT_EQ(manager->getChannel("acl "), nullptr);
    EXPECT_EQ(manager->getChannel(""), nullptr);
}

TEST_F(ManagerTest, SdkTelemetryIsSetUpOnlyBeyondRevisionOne)
{
    struct Row {
        const char* reason;
        int revision;
        std::vector<std::string> calls; // the SDK functions called, in order
        uint32_t occupancyUnit;
        uint16_t latencyUnit;
    };
    // The default simulated switch: occupancy unit 256, latency unit 64.
    const std::vector<Row> rows = {
        {"revision 1 has no SDK telemetry", 1, {}, 0, 0},
        {"revision 2", 2, {"qz_api_open", "qz_api_tele_init_set", "qz_api_span_attributes_get"}, 256, 64},
        {"a revision without lane count still opens the SDK", 5,
         {"qz_api_open", "qz_api_tele_init_set", "qz_api_span_attributes_get"}, 256, 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        qzSim.clearTrace();
        CLTable config;
        make(row.revision);
        initialize(config);
        std::vector<std::string> calls;
        // Only the function name is kept, that is, the text before the first blank on each trace
        // line.
        for (const auto& line : qzSim.trace()) {
            calls.push_back(line.substr(0, line.find(' ')));
        }
        EXPECT_EQ(calls, row.calls) << joinLines(qzSim.trace());
        EXPECT_EQ(manager->getOccupancyUnit(), row.occupancyUnit);
        EXPECT_EQ(manager->getLatencyUnit(), row.latencyUnit);
        EXPECT_EQ(manager->getSdkHandle() != 0, row.revision != 1);
        TearDown();
        initialized = false;
    }
}

TEST_F(ManagerTest, FailedLibraryDeinitIsLogged)
{
    CLTable config;
    make(1);
    initialize(config);
    // The fail file makes vyx_deinit return status 9, which the manager logs as an error.
    vyxSim.write("fail", "vyx_deinit 9 1\n");
    LogCapture log;
    manager->deinitialize();
    EXPECT_EQ(log.entries(),
              (std::vector<vyx::test::LogEntry>{{LOG_ERR, "Failed to de-initialize VYX library, status 9"}}))
        << log.dump();
    // The injected failure left the library initialised: TearDown de-initialises it for real.
}

class ConnectionTest : public ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        // SEQPACKET keeps record boundaries. The manager writes through fds[0], and the test reads
        // from fds[1].
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        server.reset(new USockSeqPacket(fds[0]));
    }
    void TearDown() override
    {
        // The test closes fds[1] only while it is still open; DumpReportsFailure closes it itself
        // and sets it to -1.
        server.reset();
        if (fds[1] >= 0) {
            close(fds[1]);
        }
        ManagerTest::TearDown();
    }
    int fds[2] = {-1, -1};
    std::unique_ptr<USockSeqPacket> server;
};

TEST_F(ConnectionTest, GetChannelsListsEveryChannelAsStyledJson)
{
    writeFile(kChannelFile, R"({"vyxorant":{"channels":{"layer-1":{"drop_category_list":["L1"]},)"
                            R"("acl":{"drop_category_list":["acl","l3"]}}}})");
    CLTable config;
    make(1);
    initialize(config);
    manager->dump_json_channels(*server);
    // The output is styled JSON with its keys sorted, so acl comes before layer-1. Ids follow name
    // order, and the group names come back in uppercase, with "acl" and "l3" becoming "ACL" and
    // "L3".
    EXPECT_EQ(drain(fds[1]),
              "{\n"
              "\t\"acl\" : \n"
              "\t{\n"
              "\t\t\"drop_category_list\" : \n"
              "\t\t[\n"
              "\t\t\t\"ACL\",\n"
              "\t\t\t\"L3\"\n"
              "\t\t],\n"
              "\t\t\"id\" : 1,\n"
              "\t\t\"polling_interval\" : 3,\n"
              "\t\t\"type\" : \"VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E\"\n"
              "\t},\n"
              "\t\"layer-1\" : \n"
              "\t{\n"
              "\t\t\"drop_category_list\" : \n"
              "\t\t[\n"
              "\t\t\t\"L1\"\n"
              "\t\t],\n"
              "\t\t\"id\" : 2,\n"
              "\t\t\"polling_interval\" : 3,\n"
              "\t\t\"type\" : \"VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E\"\n"
              "\t}\n"
              "}\n");
}

TEST_F(ConnectionTest, GetChannelsWithoutChannelsIsNull)
{
    CLTable config;
    make(1);
    initialize(config);
    manager->dump_json_channels(*server);
    // With no channels, the listing is the JSON literal null followed by a newline.
    EXPECT_EQ(drain(fds[1]), "null\n");
}

TEST_F(ConnectionTest, DumpWritesOntoTheConnectionAndLeavesItOpen)
{
    writeFile(kChannelFile, R"({"vyxorant":{"channels":{"acl":{"drop_category_list":["ACL"]}}}})");
    CLTable config;
    make(1);
    initialize(config);
    EXPECT_TRUE(manager->dump(*server));

    std::vector<std::string> records;
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(fds[1], buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        records.emplace_back(buffer, static_cast<size_t>(n));
    }
    std::string all;
    for (const auto& record : records) {
        all += record;
    }
    // The library flushes per section, and each flush is one record.
    EXPECT_GT(records.size(), 1u);
    EXPECT_NE(all.find("pci_bandwidth: 50\n"), std::string::npos) << all;
    EXPECT_NE(all.find("channel 1: type 3"), std::string::npos) << all;

    // A send that still succeeds after the dump shows the dump did not close the connection.
    EXPECT_TRUE(server->send("still open"));
    EXPECT_EQ(drain(fds[1]), "still open");
}

TEST_F(ConnectionTest, DumpReportsFailure)
{
    CLTable config;
    make(1);
    initialize(config);

    // The library's verdict.
    vyxSim.write("fail", "vyx_dbg_generate_dump 12 1\n");
    EXPECT_FALSE(manager->dump(*server));

    // No descriptor to duplicate: nothing reaches the library.
    vyxSim.clearTrace();
    // The connection has no descriptor to duplicate, so dump fails before any library call.
    USockSeqPacket empty(-1);
    EXPECT_FALSE(manager->dump(empty));
    EXPECT_TRUE(vyxSim.trace("vyx_dbg_generate_dump").empty());

    // A client that went away: the writes fail inside the library, the process lives on.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    // With SIGPIPE ignored, a write to the closed peer fails with an error instead of ending the
    // process; the previous action is restored afterwards.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    close(fds[1]);
    fds[1] = -1;
    EXPECT_FALSE(manager->dump(*server));
    sigaction(SIGPIPE, &previous, nullptr);
}

class SettingsTableTest : public ManagerTest {
protected:
    // Both members use the same database and table name: feed writes entries, and source consumes
    // them.
    swss::Table feed{&db, "VYX_SETTINGS_TEST"};
    SonicTableConsumable source{&db, "VYX_SETTINGS_TEST"};
};

TEST_F(SettingsTableTest, NiceLevelOfTheGlobalEntrySetsTheProcessNiceValue)
{
    LogCapture log;
    make(1);
    // errno is cleared first because -1 is a valid result of getpriority. The nice value must
    // start at 5 or below, since the test raises it to 5.
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, 0);
    ASSERT_LE(before, 5);

    // Entries that must not act: another key, another field, a deletion.
    feed.set("Global", {{"nice_level", "9"}});
    feed.set("global", {{"mode", "debug"}});
    feed.del("global");
    manager->handleVyxTable(source);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
    EXPECT_TRUE(log.entries().empty()) << log.dump();

    feed.set("global", {{"mode", "debug"}, {"nice_level", "5"}});
    manager->handleVyxTable(source);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 5);
    EXPECT_EQ(log.entries(), (std::vector<vyx::test::LogEntry>{{LOG_NOTICE, "Setting nice value to 5"}}));

    // A value with trailing characters stops the batch; the entry after it is not looked at.
    log.clear();
    // "7x" throws and stops the batch, so "6" is never applied and the nice value stays at 5.
    feed.set("global", {{"nice_level", "7x"}});
    feed.set("global", {{"nice_level", "6"}});
    EXPECT_ANY_THROW(manager->handleVyxTable(source));
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 5);
    EXPECT_TRUE(log.entries().empty()) << log.dump();

    // The batch was drained all the same.
    std::deque<swss::KeyOpFieldsValuesTuple> rest;
    // Nothing is left afterwards, which shows the handler took the whole batch before it threw.
    source.pops(rest);
    EXPECT_TRUE(rest.empty());
}

TEST_F(SettingsTableTest, ChannelTableIsDrainedAndIgnored)
{
    LogCapture log;
    make(1);
    feed.set("acl", {{"drop_category_list", "ACL"}});
    feed.del("acl");
    // The entries are consumed without any effect and without any log entries.
    manager->handleVyxChannelTable(source);
    std::deque<swss::KeyOpFieldsValuesTuple> rest;
    source.pops(rest);
    EXPECT_TRUE(rest.empty());
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

} // namespace
