// Capture files written by VyxPcapWriter, read back with libpcap and tshark.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_names.h"
#include "log_capture.h"
#include "pcap_reader.h"
#include "table_text.h"
#include "test_files.h"
#include "vyxpcapwriter.h"
#include "vyxtable.h"

namespace {

using vyx::test::FakeIfNameCache;
using vyx::test::fileExists;
using vyx::test::Metadata;
using vyx::test::parseMetadata;
using vyx::test::PcapFile;
using vyx::test::readFile;
using vyx::test::readPcap;

// Checks VyxPcapWriter output by reading each file back through readPcap and, where tshark is
// installed, through tshark. SetUp gives every test a fresh temporary directory. Events come from
// the event() template and go to a writer whose file is read only after the writer is destroyed or
// finished. A metadata record is the marker text, an info pair, then type-length-value items, then
// the packet; parseMetadata splits it and item() looks up one value by type. Without metadata a
// record is the packet alone. The two MAC constants feed ipv4Frame for frames that tshark decodes.
const std::vector<uint8_t> kDmac{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const std::vector<uint8_t> kSmac{0x02, 0x00, 0x00, 0xaa, 0xbb, 0x01};

class PcapWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, which is why pattern's writable buffer is
        // passed; afterwards pattern names the created directory, and a failure stops the test
        // before dir is set.
        std::string pattern = ::testing::TempDir() + "vyxpcapXXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // The trailing slash lets the writer and the tests append file names directly to dir.
        dir = pattern + "/";
    }

    void TearDown() override
    {
        // The single quotes keep a TempDir path with spaces from splitting in the shell, and the
        // ASSERT reports a directory that could not be removed.
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Writes the events into a new file and returns its path once the writer is gone.
    std::string writeAll(const std::vector<VyxRawEvent>& events, bool noMetadata)
    {
        // Each call builds a new writer, so each call produces a file of its own in dir.
        VyxPcapWriter writer(ifNames, dir, noMetadata);
        for (const VyxRawEvent& event : events) {
            writer.write(event);
        }
        // The path is copied out before the writer's destructor runs at the closing brace.
        return writer.getPcapFilePath();
    }

    // Base event that the tests adjust: ingress port 1 is named by the fake cache, and the
    // description, action and severity become the item texts "Bad VLAN", "Check it" and "Warn".
    static VyxRawEvent event(vyx_drop_reason_group group)
    {
        VyxRawEvent e;
        e.dropGroup = group;
        e.ingressPort = 1;
        // The 123456789 ns are meant to show truncation: a microsecond file holds them as .123456,
        // which TsharkReadsMetadataRecordsWhole checks.
        e.timestamp = {1700000000, 123456789};
        e.reason.severity = VYX_SEVERITY_WARN_E;
        e.reason.description = "Bad VLAN";
        e.reason.recommendedAction = "Check it";
        return e;
    }

    // Items of the single record of a file written with metadata.
    Metadata metadataOf(const VyxRawEvent& e, std::vector<uint8_t>* bytes = nullptr)
    {
        // false asks for metadata; writeAll's writer is gone before readPcap opens the file.
        PcapFile file = readPcap(writeAll({e}, false));
        EXPECT_TRUE(file.opened) << file.error;
        // On a wrong record count the test is marked failed and a default Metadata is returned, so
        // the caller never indexes a record that is not there.
        if (file.records.size() != 1) {
            ADD_FAILURE() << "expected one record, found " << file.records.size();
            return Metadata();
        }
        if (bytes != nullptr) {
            *bytes = file.records[0].bytes;
        }
        return parseMetadata(file.records[0].bytes);
    }

    // Returns the first item of the given type; an absent item reads "<missing>" in a failure
    // message instead of looking like an empty value.
    static std::string item(const Metadata& meta, int type)
    {
        for (const auto& i : meta.items) {
            if (i.type == type) {
                return i.value;
            }
        }
        return "<missing>";
    }

    std::string dir;
    FakeIfNameCache ifNames;
};

// Builds the record by hand: marker, the info pair 0x06 0x0f, then each item as type byte, length
// byte and text, then the frame. 0x0f is 15 = 3 ("1.0") + 4 ("Warn") + 8 ("Check it"). The egress
// item reads N/A because an L2 drop does not name it, and "64" is the frame's length.
TEST_F(PcapWriterTest, WorkedExampleIs133BytesByteForByte)
{
    VyxRawEvent e = event(VYX_DROP_REASON_GROUP_L2_E);
    e.ingressPort = 123456; // "swp123456", 9 characters
    e.egressPort = 5;
    e.packet = vyx::test::ipv4Frame(kDmac, kSmac, -1, {10, 0, 0, 1}, {10, 0, 0, 2}, 6, 22, 80, 64);

    std::string expected = "Brevalon VYX";
    expected += std::string("\x06\x0f", 2);
    expected += std::string("\x07\x03", 2) + "1.0";
    expected += std::string("\x08\x04", 2) + "Warn";
    expected += std::string("\x09\x08", 2) + "Check it";
    expected += std::string("\x01\x09", 2) + "swp123456";
    expected += std::string("\x02\x03", 2) + "N/A";
    expected += std::string("\x03\x02", 2) + "64";
    expected += std::string("\x04\x02", 2) + "L2";
    expected += std::string("\x05\x08", 2) + "Bad VLAN";
    expected.append(e.packet.begin(), e.packet.end());
    // 12 marker bytes + 2 info bytes + 55 item bytes (each text plus its two-byte head) + 64 frame
    // bytes = 133.
    ASSERT_EQ(expected.size(), 133u);

    PcapFile file = readPcap(writeAll({e}, false));
    ASSERT_TRUE(file.opened) << file.error;
    // Metadata files carry link type 162 and bare ones 1; both announce a snapshot length of
    // 65532.
    EXPECT_EQ(file.linkType, 162);
    EXPECT_EQ(file.snapshotLength, 65532);
    ASSERT_EQ(file.records.size(), 1u);
    // Both lengths count the marker and the items as well as the frame.
    EXPECT_EQ(file.records[0].caplen, 133u);
    EXPECT_EQ(file.records[0].len, 133u);
    EXPECT_EQ(std::string(file.records[0].bytes.begin(), file.records[0].bytes.end()), expected);
}

TEST_F(PcapWriterTest, GlobalHeaderIsMicrosecondPcapWithTheLinkTypeOfTheChoice)
{
    // An empty event list gives a writer that never writes a record.
    for (bool noMetadata : {false, true}) {
        SCOPED_TRACE(noMetadata ? "no metadata" : "metadata");
        std::string path = writeAll({}, noMetadata);
        std::string bytes = readFile(path);
        ASSERT_EQ(bytes.size(), 24u) << "a file without records holds the global header alone";
        uint32_t magic = 0;
        std::memcpy(&magic, bytes.data(), 4);
        EXPECT_EQ(magic, 0xa1b2c3d4u) << "microsecond time stamps in host byte order";
        PcapFile file = readPcap(path);
        ASSERT_TRUE(file.opened) << file.error;
        EXPECT_EQ(file.linkType, noMetadata ? 1 : 162);
        EXPECT_EQ(file.snapshotLength, 65532);
        EXPECT_TRUE(file.records.empty());
    }
}

// Nanoseconds are divided down to microseconds by truncation, never rounded or carried: 5 s 999 ns
// becomes 5 s 0 µs, and 999999999 ns becomes 999999 µs, not the next second.
TEST_F(PcapWriterTest, TimeStampsAreMicrosecondsRoundedDown)
{
    struct Case {
        const char* reason;
        timespec timestamp;
        long seconds;
        long microseconds;
    };
    const std::vector<Case> cases = {
        {"999 ns is below one microsecond", {5, 999}, 5, 0},
        {"the largest nanosecond value", {5, 999999999}, 5, 999999},
        {"exact microseconds", {1700000000, 1000}, 1700000000, 1},
        {"zero", {0, 0}, 0, 0},
    };
    std::vector<VyxRawEvent> events;
    for (const Case& c : cases) {
        VyxRawEvent e = event(VYX_DROP_REASON_GROUP_L3_E);
        e.timestamp = c.timestamp;
        e.packet = vyx::test::ipv4Frame(kDmac, kSmac, -1, {10, 0, 0, 1}, {10, 0, 0, 2}, 17, 1, 2, 60);
        events.push_back(e);
    }
    // Written without metadata, so each record's bytes and both lengths are exactly the 60-byte
    // frame.
    PcapFile file = readPcap(writeAll(events, true));
    ASSERT_TRUE(file.opened) << file.error;
    ASSERT_EQ(file.records.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].reason);
        EXPECT_EQ(file.records[i].seconds, cases[i].seconds);
        EXPECT_EQ(file.records[i].microseconds, cases[i].microseconds);
        EXPECT_EQ(file.records[i].caplen, 60u);
        EXPECT_EQ(file.records[i].len, 60u);
        EXPECT_EQ(file.records[i].bytes, events[i].packet) << "without metadata a record is the packet alone";
    }
}

TEST_F(PcapWriterTest, MetadataItemsInTheirOrder)
{
    // A BUFFER drop names its egress port, so every item has a real value; the info length is
    // "1.0" 3 + "Error" 5 + "Raise the buffer" 16 = 24.
    VyxRawEvent e = event(VYX_DROP_REASON_GROUP_BUFFER_E);
    e.ingressPort = 4;
    e.egressPort = 7;
    e.reason.severity = VYX_SEVERITY_ERROR_E;
    e.reason.description = "Tail drop";
    e.reason.recommendedAction = "Raise the buffer";
    e.packet.assign(100, 0xab);

    std::vector<uint8_t> bytes;
    Metadata meta = metadataOf(e, &bytes);
    ASSERT_TRUE(meta.valid);
    EXPECT_EQ(meta.marker, "Brevalon VYX");
    EXPECT_EQ(meta.infoLength, 3 + 5 + 16);
    std::vector<int> types;
    std::vector<std::string> values;
    for (const auto& i : meta.items) {
        types.push_back(i.type);
        values.push_back(i.value);
    }
    // The three info items 7, 8 and 9 come first, then ingress, egress, packet length, group and
    // description, as the values below show.
    EXPECT_EQ(types, (std::vector<int>{7, 8, 9, 1, 2, 3, 4, 5}));
    EXPECT_EQ(values, (std::vector<std::string>{"1.0", "Error", "Raise the buffer", "swp4", "swp7", "100", "BUFFER",
                                                "Tail drop"}));
    // meta.end is the offset just past the last item; from there on the record is the packet
    // unchanged.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(meta.end), bytes.end()), e.packet);
}

TEST_F(PcapWriterTest, MetadataValuesOfEachKindOfEvent)
{
    struct Case {
        const char* reason;
        VyxRawEvent event;
        int type;
        std::string expected;
    };
    std::vector<Case> cases;
    // change is any callable that edits the copy of the base event before the case is stored.
    auto add = [&](const char* reason, vyx_drop_reason_group group, auto change, int type, std::string expected) {
        VyxRawEvent e = event(group);
        change(e);
        cases.push_back({reason, e, type, std::move(expected)});
    };
    add("BUFFER drop with egress 0", VYX_DROP_REASON_GROUP_BUFFER_E, [](VyxRawEvent& e) { e.egressPort = 0; }, 2,
        "N/A");
    add("other groups never name the egress port", VYX_DROP_REASON_GROUP_ACL_E,
        [](VyxRawEvent& e) { e.egressPort = 7; }, 2, "N/A");
    add("ingress index 0", VYX_DROP_REASON_GROUP_L3_E, [](VyxRawEvent& e) { e.ingressPort = 0; }, 1, "N/A");
    add("group name", VYX_DROP_REASON_GROUP_TUNNEL_E, [](VyxRawEvent&) {}, 4, "TUNNEL");
    add("null description", VYX_DROP_REASON_GROUP_L2_E, [](VyxRawEvent& e) { e.reason.description = nullptr; }, 5,
        "N/A");
    add("null action", VYX_DROP_REASON_GROUP_L2_E, [](VyxRawEvent& e) { e.reason.recommendedAction = nullptr; }, 9,
        "N/A");
    // Severity 0 is cast in because the writer's name table has no entry for it, so the item falls
    // back to N/A.
    add("severity outside the table", VYX_DROP_REASON_GROUP_L2_E,
        [](VyxRawEvent& e) { e.reason.severity = static_cast<vyx_severity>(0); }, 8, "N/A");
    add("severity Notice", VYX_DROP_REASON_GROUP_L2_E,
        [](VyxRawEvent& e) { e.reason.severity = VYX_SEVERITY_NOTICE_E; }, 8, "Notice");
    add("empty packet length", VYX_DROP_REASON_GROUP_L3_E, [](VyxRawEvent& e) { e.packet.clear(); }, 3, "0");
    add("packet length in decimal", VYX_DROP_REASON_GROUP_L3_E, [](VyxRawEvent& e) { e.packet.assign(1514, 1); }, 3,
        "1514");

    // "N/A" stands in for a missing text and counts like any other value; the null-action case,
    // for example, announces 3 + 4 + 3 = 10.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Metadata meta = metadataOf(c.event);
        ASSERT_TRUE(meta.valid);
        EXPECT_EQ(item(meta, c.type), c.expected);
        // the info block announces exactly the three values behind it
        EXPECT_EQ(static_cast<size_t>(meta.infoLength), item(meta, 7).size() + item(meta, 8).size() + item(meta, 9).size());
    }
}

// An L1 drop has no frame, yet its record ends in one zero byte after the items while the length
// item says 0. The egress item stays N/A even though egressPort is 3.
TEST_F(PcapWriterTest, L1RecordsEndInOneZeroByte)
{
    VyxRawEvent e = event(VYX_DROP_REASON_GROUP_L1_E);
    e.egressPort = 3;

    std::vector<uint8_t> bytes;
    Metadata meta = metadataOf(e, &bytes);
    ASSERT_TRUE(meta.valid);
    EXPECT_EQ(item(meta, 3), "0");
    EXPECT_EQ(item(meta, 2), "N/A");
    EXPECT_EQ(item(meta, 4), "L1");
    // Exactly one byte follows the items.
    ASSERT_EQ(bytes.size(), meta.end + 1);
    EXPECT_EQ(bytes.back(), 0x00);

    // Without metadata that single zero byte is the whole record, so both lengths are 1.
    PcapFile bare = readPcap(writeAll({e}, true));
    ASSERT_EQ(bare.records.size(), 1u);
    EXPECT_EQ(bare.records[0].bytes, std::vector<uint8_t>{0x00});
    EXPECT_EQ(bare.records[0].caplen, 1u);
    EXPECT_EQ(bare.records[0].len, 1u);
}

// No value may exceed the 255 bytes one length byte can hold, and the info block is limited the
// same way. The action gives up the room the block lacks: 255 − 3 ("1.0") − 4 ("Warn") leaves it
// 248 bytes. The 300-byte description is cut to 255 by itself.
TEST_F(PcapWriterTest, OverlongValuesAreCutSoLengthBytesMatch)
{
    const std::string longText(300, 'x');
    const std::string longName(270, 'p');
    // A local cache that returns the same 270-byte name for any index, so both port items
    // overflow.
    class LongNames : public InterfaceNameCacheIf {
    public:
        explicit LongNames(std::string name) : name(std::move(name)) {}
        std::string tryGetIfName(int) const override { return name; }

    private:
        std::string name;
    } longNames(longName);

    VyxRawEvent e = event(VYX_DROP_REASON_GROUP_BUFFER_E);
    e.reason.description = longText.c_str();
    e.reason.recommendedAction = longText.c_str();
    e.packet.assign(64, 0x5a);
    std::string path;
    {
        // Built here rather than through writeAll because it needs longNames instead of the
        // fixture's cache; the block's end destroys the writer before the file is read.
        VyxPcapWriter writer(longNames, dir, false);
        writer.write(e);
        path = writer.getPcapFilePath();
    }
    PcapFile file = readPcap(path);
    ASSERT_EQ(file.records.size(), 1u);
    const std::vector<uint8_t>& bytes = file.records[0].bytes;
    Metadata meta = parseMetadata(bytes);
    ASSERT_TRUE(meta.valid);
    EXPECT_EQ(meta.infoLength, 255);
    EXPECT_EQ(item(meta, 9), std::string(255 - 3 - 4, 'x')) << "the action gives way to fit the info block";
    EXPECT_EQ(item(meta, 5), std::string(255, 'x'));
    EXPECT_EQ(item(meta, 1), std::string(255, 'p'));
    EXPECT_EQ(item(meta, 2), std::string(255, 'p'));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(meta.end), bytes.end()), e.packet);
    // The whole record is captured, being far below the 65532 snapshot length.
    EXPECT_EQ(file.records[0].caplen, bytes.size());
}

// After one record fails to build, later writes add nothing. The file keeps only the records
// before the failure, and finish reports and logs the errno text that matches the exception.
TEST_F(PcapWriterTest, RecordThatCannotBeBuiltEndsTheFileBeforeIt)
{
    // the name lookup of the second record runs out of memory
    class ScarceNames : public InterfaceNameCacheIf {
    public:
        std::string tryGetIfName(int) const override
        {
            // lookups counts across calls, so only the second lookup throws; it is mutable because
            // tryGetIfName is const.
            if (++lookups == 2) {
                throw std::bad_alloc();
            }
            return "swp1";
        }

    private:
        mutable int lookups = 0;
    } names;

    const VyxRawEvent e = event(VYX_DROP_REASON_GROUP_L2_E);
    // Collects log output for the check on the LOG_ERR line below.
    vyx::test::LogCapture log;
    VyxPcapWriter writer(names, dir, false);
    writer.write(e);
    // The exception from the name cache passes out of write unchanged.
    EXPECT_THROW(writer.write(e), std::bad_alloc);
    // memory is back, but a record behind the gap would pass for the next drop
    writer.write(e);
    std::string error;
    // finish returns false once a record has failed, and error receives strerror(ENOMEM), matching
    // the bad_alloc.
    EXPECT_FALSE(writer.finish(error));
    EXPECT_EQ(error, std::strerror(ENOMEM));
    EXPECT_TRUE(log.contains(LOG_ERR, "Failed to write pcap file " + writer.getPcapFilePath() + ": " +
                                          std::strerror(ENOMEM)))
        << log.dump();
    const PcapFile file = readPcap(writer.getPcapFilePath());
    ASSERT_TRUE(file.opened) << file.error;
    EXPECT_EQ(file.records.size(), 1u);
    // recordCount counts only records that reached the file.
    EXPECT_EQ(writer.recordCount(), 1u);
}

// removeIfEmpty deletes the file only when no record was written, whether or not finish already
// closed it. The writer's destructor afterwards neither recreates a removed file nor deletes a
// kept one.
TEST_F(PcapWriterTest, RemoveIfEmptyTakesAwayOnlyAFileWithoutRecords)
{
    struct Row {
        const char* reason;
        int records;
        bool finishedFirst;
    };
    const std::vector<Row> rows = {
        {"no record: only the header, which no reply names", 0, false},
        {"no record, the file already closed", 0, true},
        {"one record stays, whole", 1, false},
        {"three records stay, also once closed before", 3, true},
    };
    const VyxRawEvent e = event(VYX_DROP_REASON_GROUP_L2_E);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reason) + ": " + std::to_string(row.records) + " records");
        std::string path;
        {
            VyxPcapWriter writer(ifNames, dir, false);
            path = writer.getPcapFilePath();
            for (int i = 0; i < row.records; ++i) {
                writer.write(e);
            }
            std::string error;
            // These rows call finish first, to show that removeIfEmpty also works on a closed
            // file.
            if (row.finishedFirst) {
                EXPECT_TRUE(writer.finish(error)) << error;
            }
            writer.removeIfEmpty();
            EXPECT_EQ(writer.recordCount(), static_cast<uint64_t>(row.records));
            EXPECT_EQ(fileExists(path), row.records != 0);
        }
        EXPECT_EQ(fileExists(path), row.records != 0) << "the writer's end leaves it as it was";
        if (row.records != 0) {
            const PcapFile file = readPcap(path);
            EXPECT_TRUE(file.opened && file.error.empty()) << file.error;
            EXPECT_EQ(file.records.size(), static_cast<size_t>(row.records));
            std::remove(path.c_str());
        }
    }
}

TEST_F(PcapWriterTest, NoMetadataRecordsCarryNoMarker)
{
    VyxRawEvent e = event(VYX_DROP_REASON_GROUP_L2_E);
    e.packet = vyx::test::ipv4Frame(kDmac, kSmac, 100, {10, 0, 0, 1}, {10, 0, 0, 2}, 6, 22, 80, 64);
    std::string path = writeAll({e, e}, true);
    PcapFile file = readPcap(path);
    EXPECT_EQ(file.linkType, 1);
    ASSERT_EQ(file.records.size(), 2u);
    EXPECT_EQ(file.records[1].bytes, e.packet);
    EXPECT_EQ(readFile(path).find("Brevalon VYX"), std::string::npos);
}

// The name comes from the local time during construction, so a name for every second from before
// to after is accepted, usually one or two.
TEST_F(PcapWriterTest, FileNameIsTheLocalTimeOfCreation)
{
    time_t before = std::time(nullptr);
    VyxPcapWriter writer(ifNames, dir, false);
    time_t after = std::time(nullptr);
    std::string path = writer.getPcapFilePath();
    std::set<std::string> allowed;
    for (time_t t = before; t <= after; ++t) {
        struct tm local {};
        localtime_r(&t, &local);
        char name[64];
        std::strftime(name, sizeof(name), "vyx_user_%Y_%m_%d_%H_%M_%S.pcap", &local);
        allowed.insert(dir + name);
    }
    EXPECT_EQ(allowed.count(path), 1u) << path;
    EXPECT_TRUE(fileExists(path));

    // The stamp alone is zero-padded year, month, day, hour, minute and second joined by
    // underscores.
    std::string stamp = VyxPcapWriter::generateCurrentTimestampString();
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d)"))) << stamp;
    EXPECT_EQ(VyxPcapWriter::BrevalonVyxHeader, "Brevalon VYX");
}

TEST_F(PcapWriterTest, WritersOfTheSameSecondNeverReplaceAFile)
{
    // Names of the next three seconds are taken already, with and without "_1".
    std::set<std::string> taken;
    // Three seconds are blocked in case the clock moves on during the test. With the plain and _1
    // names gone, both writers must land on _2 and _3 without opening any taken file for writing.
    time_t now = std::time(nullptr);
    for (time_t t = now; t <= now + 2; ++t) {
        struct tm local {};
        localtime_r(&t, &local);
        char base[64];
        std::strftime(base, sizeof(base), "vyx_user_%Y_%m_%d_%H_%M_%S", &local);
        for (const char* suffix : {".pcap", "_1.pcap"}) {
            std::string path = dir + base + suffix;
            // Each placeholder holds "keep", checked at the end to prove it was neither truncated
            // nor overwritten.
            std::ofstream(path) << "keep";
            taken.insert(path);
        }
    }

    VyxRawEvent e = event(VYX_DROP_REASON_GROUP_L3_E);
    e.packet.assign(60, 0x11);
    // Both writers exist at once, so the second must pass over the name the first has just taken;
    // one writes metadata and one does not.
    auto first = std::make_unique<VyxPcapWriter>(ifNames, dir, false);
    auto second = std::make_unique<VyxPcapWriter>(ifNames, dir, true);
    first->write(e);
    second->write(e);
    std::string firstPath = first->getPcapFilePath();
    std::string secondPath = second->getPcapFilePath();
    // Destroying the writers completes their files before they are read.
    first.reset();
    second.reset();

    EXPECT_NE(firstPath, secondPath);
    for (const std::string& path : {firstPath, secondPath}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(taken.count(path), 0u);
        EXPECT_TRUE(std::regex_search(path, std::regex(R"(_[23]\.pcap$)")));
        PcapFile file = readPcap(path);
        ASSERT_TRUE(file.opened) << file.error;
        EXPECT_EQ(file.records.size(), 1u);
    }
    for (const std::string& path : taken) {
        EXPECT_EQ(readFile(path), "keep") << path;
    }
}

TEST_F(PcapWriterTest, MissingDirectoryFailsWithPathAndReason)
{
    // missing ends in a slash like dir, so the writer's file path is missing followed by a
    // vyx_user_ name.
    const std::string missing = dir + "missing/";
    try {
        VyxPcapWriter writer(ifNames, missing, false);
        // Reaching this line means the constructor did not throw; the failure names the file it
        // opened.
        FAIL() << "a writer exists for " << writer.getPcapFilePath();
    } catch (const std::exception& error) {
        std::string text = error.what();
        // The exception text must name the attempted file and the errno text for ENOENT.
        EXPECT_NE(text.find(missing + "vyx_user_"), std::string::npos) << text;
        EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    }
    // The writer does not create the missing directory.
    EXPECT_FALSE(fileExists(missing));
}

// Runs tshark over the file and gives its output lines; empty when tshark is missing.
std::vector<std::string> tsharkFields(const std::string& path, const std::string& fields)
{
    // With /s the fields are separated by spaces, occurrence=f keeps only the first value of a
    // repeated field such as vlan.id on a double-tagged frame, and tshark's stderr is discarded.
    std::string command = "tshark -r '" + path + "' -T fields -E separator=/s -E occurrence=f " + fields + " 2>/dev/null";
    std::vector<std::string> lines;
    // popen starts a shell, so a missing tshark still gives an open pipe that yields no lines;
    // tests call haveTshark first so they can skip instead.
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        return lines;
    }
    char buf[4096];
    // A line longer than the buffer would come back as several entries.
    while (std::fgets(buf, sizeof(buf), out) != nullptr) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    pclose(out);
    return lines;
}

bool haveTshark()
{
    // command -v succeeds only when tshark is found on PATH; its output is discarded.
    return std::system("command -v tshark >/dev/null 2>&1") == 0;
}

// Frames written without metadata are plain Ethernet, so tshark's decoding of each frame must
// match the MACs, VLAN, addresses and ports that the raw table printed for the same event.
TEST_F(PcapWriterTest, TsharkDecodesBareFramesToTheRawTableAddresses)
{
    if (!haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    std::vector<VyxRawEvent> events;
    auto add = [&](std::vector<uint8_t> packet) {
        VyxRawEvent e = event(VYX_DROP_REASON_GROUP_L3_E);
        e.packet = std::move(packet);
        events.push_back(e);
    };
    add(vyx::test::ipv4Frame(kDmac, kSmac, -1, {10, 0, 0, 1}, {192, 168, 100, 200}, 6, 22, 40000, 64));
    add(vyx::test::ipv4Frame(kDmac, kSmac, 100, {10, 1, 2, 3}, {10, 3, 2, 1}, 17, 53, 5353, 64));
    add(vyx::test::ipv4Frame(kDmac, kSmac, 4094, {172, 16, 0, 1}, {172, 16, 0, 2}, 6, 443, 61000, 80));
    std::string path = writeAll(events, true);

    // The table and the formatIpPort/formatIpProtocol calls below share FakeNetDB, so tshark's
    // numeric fields can be formatted the table's way and compared as text.
    vyx::test::FakeNetDB netDb;
    VyxRawTableFormatter table(netDb, ifNames);
    for (const VyxRawEvent& e : events) {
        table.addEntry(e);
    }
    auto rows = vyx::test::dataRows(table.toString());
    ASSERT_EQ(rows.size(), events.size());

    std::vector<std::string> lines =
        tsharkFields(path, "-e eth.src -e eth.dst -e vlan.id -e ip.src -e ip.dst -e ip.proto -e tcp.srcport "
                           "-e tcp.dstport -e udp.srcport -e udp.dstport");
    ASSERT_EQ(lines.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::istringstream in(lines[i]);
        std::vector<std::string> f;
        // operator>> skips runs of spaces, so tshark's empty fields vanish: the absent transport's
        // two ports, and vlan.id on an untagged frame. The 10 fields asked for leave 8 when tagged
        // and 7 when not.
        for (std::string field; in >> field;) {
            f.push_back(field);
        }
        // Byte 12 is the first EtherType byte; the test counts a frame as tagged when that byte is
        // 0x81, the first byte of 0x8100.
        bool tagged = events[i].packet[12] == 0x81;
        ASSERT_EQ(f.size(), tagged ? 8u : 7u);
        size_t k = 0;
        EXPECT_EQ(rows[i][5], f[k++]); // sMAC
        EXPECT_EQ(rows[i][6], f[k++]); // dMAC
        EXPECT_EQ(rows[i][4], tagged ? f[k++] : std::string("N/A"));
        std::string src = f[k++];
        std::string dst = f[k++];
        uint16_t protocol = static_cast<uint16_t>(std::stoi(f[k++]));
        int srcPort = std::stoi(f[k++]);
        int dstPort = std::stoi(f[k++]);
        EXPECT_EQ(rows[i][8], formatIpPort(netDb, src, srcPort, protocol));
        EXPECT_EQ(rows[i][9], formatIpPort(netDb, dst, dstPort, protocol));
        EXPECT_EQ(rows[i][10], formatIpProtocol(netDb, protocol));
    }
}

// The L2 event with port 123456 and a 64-byte packet gives the same 133-byte record as the worked
// example, so tshark must report 133 for both lengths. The time must read 1700000000.123456, the
// nanoseconds truncated.
TEST_F(PcapWriterTest, TsharkReadsMetadataRecordsWhole)
{
    if (!haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    VyxRawEvent e = event(VYX_DROP_REASON_GROUP_L2_E);
    e.ingressPort = 123456;
    e.packet.assign(64, 0x42);
    VyxRawEvent l1 = event(VYX_DROP_REASON_GROUP_L1_E);
    std::string path = writeAll({e, l1}, false);
    std::vector<std::string> lines = tsharkFields(path, "-e frame.len -e frame.cap_len -e frame.time_epoch");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 8), "133 133 ");
    EXPECT_NE(lines[0].find("1700000000.123456"), std::string::npos) << lines[0];
}

// The 300000- and 65536-byte frames exceed the 65532 snapshot length, so their records are stored
// cut while len keeps the full size. The 0- and 1-byte frames behind them must still read back
// exactly.
TEST_F(PcapWriterTest, RecordsBeyondTheSnapshotLengthAreCutAndLaterRecordsStayReadable)
{
    if (!haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // The largest first: a record that damaged the file would cost every record behind it.
    const std::vector<size_t> frameSizes = {300000, 0, 65536, 1};
    for (bool noMetadata : {true, false}) {
        SCOPED_TRACE(noMetadata ? "no metadata" : "metadata");
        std::vector<VyxRawEvent> events;
        for (size_t size : frameSizes) {
            VyxRawEvent e = event(VYX_DROP_REASON_GROUP_L3_E);
            for (size_t i = 0; i < size; ++i) {
                // The byte pattern depends on both the index and the frame size, so a record that
                // is shifted or taken from another frame cannot compare equal.
                e.packet.push_back(static_cast<uint8_t>(i * 7 + size));
            }
            events.push_back(e);
        }
        const std::string path = writeAll(events, noMetadata);
        PcapFile file = readPcap(path);
        ASSERT_TRUE(file.opened) << file.error;
        EXPECT_EQ(file.error, "") << "libpcap reads the file to its end";
        ASSERT_EQ(file.records.size(), frameSizes.size());
        for (size_t i = 0; i < frameSizes.size(); ++i) {
            SCOPED_TRACE("frame of " + std::to_string(frameSizes[i]) + " bytes");
            const std::vector<uint8_t>& bytes = file.records[i].bytes;
            // the record as written: the metadata (never near the cut) and the whole frame
            std::vector<uint8_t> record;
            if (!noMetadata) {
                Metadata meta = parseMetadata(bytes);
                ASSERT_TRUE(meta.valid);
                EXPECT_EQ(item(meta, 3), std::to_string(frameSizes[i]));
                record.assign(bytes.begin(), bytes.begin() + static_cast<long>(meta.end));
            }
            record.insert(record.end(), events[i].packet.begin(), events[i].packet.end());
            // Without metadata, the 300000-byte frame gives len 300000 and caplen 65532. With
            // metadata, len also counts the marker and items while caplen stays 65532.
            const size_t captured = std::min<size_t>(record.size(), 65532);
            EXPECT_EQ(file.records[i].len, record.size()) << "the record's real size, metadata counted";
            EXPECT_EQ(file.records[i].caplen, captured);
            EXPECT_TRUE(bytes == std::vector<uint8_t>(record.begin(), record.begin() + static_cast<long>(captured)))
                << "the captured bytes are the record's first ones";
        }

        // tshark must number the records 1 to 4 in order with the lengths libpcap saw, so no
        // record was lost or merged.
        std::vector<std::string> lines = tsharkFields(path, "-e frame.number -e frame.len -e frame.cap_len");
        ASSERT_EQ(lines.size(), frameSizes.size());
        for (size_t i = 0; i < frameSizes.size(); ++i) {
            EXPECT_EQ(lines[i], std::to_string(i + 1) + " " + std::to_string(file.records[i].len) + " " +
                                    std::to_string(file.records[i].caplen));
        }
    }
}

} // namespace
