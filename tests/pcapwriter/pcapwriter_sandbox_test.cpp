// The daemon's capture directory; runs in the sandbox, which has its own /var/log.
#include "sandbox.h"
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "fake_names.h"
#include "log_capture.h"
#include "pcap_reader.h"
#include "vyxpcapwriter.h"

namespace {

// Ends with a slash, which the expected path in the regex depends on.
const std::string kCaptureDir = "/var/log/brevalon/vyx/";

// A tmpfs of the given size over the capture directory, for as long as the object lives.
struct FullDisk {
    explicit FullDisk(const std::string& size)
        : mounted(mount("tmpfs", kCaptureDir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0)
    {
    }
    ~FullDisk()
    {
        if (mounted) {
            umount(kCaptureDir.c_str());
        }
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    const bool mounted;
};

// A drop whose packet is `bytes` bytes of filler.
VyxRawEvent eventOf(size_t bytes)
{
    VyxRawEvent e;
    e.dropGroup = VYX_DROP_REASON_GROUP_L2_E;
    e.timestamp = {1700000000, 0};
    // A fixed timestamp and 0x42 filler, so records differ only in size.
    e.packet.assign(bytes, 0x42);
    return e;
}

TEST(PcapWriterCaptureDir, FileGoesIntoTheDaemonsDirectory)
{
    if (!vyx::test::inSandbox()) {
        GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
    }
    ASSERT_EQ(system(("mkdir -p " + kCaptureDir).c_str()), 0);
    vyx::test::FakeIfNameCache ifNames;
    std::string path;
    {
        VyxPcapWriter writer(ifNames, kCaptureDir, false);
        path = writer.getPcapFilePath();
    }
    // The file name is vyx_user_ followed by a four-digit field and five two-digit fields, in the
    // daemon's own directory.
    EXPECT_TRUE(std::regex_match(path, std::regex(R"(/var/log/brevalon/vyx/vyx_user_\d{4}(_\d\d){5}\.pcap)")))
        << path;
    vyx::test::PcapFile file = vyx::test::readPcap(path);
    ASSERT_TRUE(file.opened) << file.error;
    // The header must be readable with link type 162, and there are no records because none were
    // written.
    EXPECT_EQ(file.linkType, 162);
    EXPECT_TRUE(file.records.empty());
}

TEST(PcapWriterCaptureDir, MissingDirectoryIsNotCreated)
{
    if (!vyx::test::inSandbox()) {
        GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
    }
    // Deletes the whole tree so that the check below shows the writer did not recreate the parent.
    ASSERT_EQ(system("rm -rf /var/log/brevalon"), 0);
    vyx::test::FakeIfNameCache ifNames;
    EXPECT_THROW(VyxPcapWriter(ifNames, kCaptureDir, true), std::exception);
    struct stat st {};
    EXPECT_NE(stat("/var/log/brevalon", &st), 0);
}

TEST(PcapWriterCaptureDir, FullDiskIsReportedOnceAndTheRecordsBeforeItStayReadable)
{
    if (!vyx::test::inSandbox()) {
        GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
    }
    ASSERT_EQ(system(("mkdir -p " + kCaptureDir).c_str()), 0);
    // 200 packets of 1000 bytes come to 200000 bytes, far beyond the 65536 bytes of a 64k tmpfs,
    // so writes must fail partway.
    const FullDisk disk("64k");
    ASSERT_TRUE(disk.mounted) << std::strerror(errno);
    vyx::test::FakeIfNameCache ifNames;
    vyx::test::LogCapture log;
    const VyxRawEvent e = eventOf(1000);

    std::string path;
    std::string error;
    bool whole = true;
    {
        VyxPcapWriter writer(ifNames, kCaptureDir, true);
        path = writer.getPcapFilePath();
        for (int i = 0; i < 200; ++i) {
            writer.write(e);
        }
        whole = writer.finish(error);
        std::string again;
        // A second finish still reports failure; the error string is checked from the first call
        // only.
        EXPECT_FALSE(writer.finish(again)) << "the verdict stays";
    }
    EXPECT_FALSE(whole);
    EXPECT_EQ(error, std::strerror(ENOSPC));
    std::vector<vyx::test::LogEntry> errors;
    for (const vyx::test::LogEntry& entry : log.entries()) {
        if (entry.priority == LOG_ERR) {
            errors.push_back(entry);
        }
    }
    // Many writes fail, but only one LOG_ERR entry is expected, with the path and the strerror
    // text.
    ASSERT_EQ(errors.size(), 1u) << log.dump();
    EXPECT_EQ(errors[0].text, "Failed to write pcap file " + path + ": " + std::strerror(ENOSPC));

    // the records that fitted are still there for a reader
    vyx::test::PcapFile file = vyx::test::readPcap(path);
    ASSERT_TRUE(file.opened) << file.error;
    EXPECT_GT(file.records.size(), 0u);
    // Some but not all records fit: between 1 and 199 must be readable.
    EXPECT_LT(file.records.size(), 200u);
}

TEST(PcapWriterCaptureDir, OnAFullDiskTheCountIsWhatAReaderFinds)
{
    if (!vyx::test::inSandbox()) {
        GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
    }
    struct Row {
        const char* reason;
        const char* size;  // of the tmpfs
        size_t packet;     // bytes of each record's packet
        int records;       // written
    };
    const std::vector<Row> rows = {
        {"records cut while libpcap's buffer is written out", "64k", 1000, 200},
        {"records larger than the buffer, written straight through", "64k", 10000, 20},
        {"small records, many to a buffer", "16k", 40, 2000},
        {"not one record fits: the file is removed", "4k", 5000, 3},
    };
    ASSERT_EQ(system(("mkdir -p " + kCaptureDir).c_str()), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reason) + ": tmpfs of " + row.size + ", " + std::to_string(row.records) +
                     " records of " + std::to_string(row.packet) + " bytes");
        // A fresh tmpfs for each row. The writer is declared after it, so the writer is destroyed
        // before the tmpfs is unmounted.
        const FullDisk disk(row.size);
        ASSERT_TRUE(disk.mounted) << std::strerror(errno);
        vyx::test::FakeIfNameCache ifNames;
        vyx::test::LogCapture log;
        const VyxRawEvent e = eventOf(row.packet);

        VyxPcapWriter writer(ifNames, kCaptureDir, true);
        const std::string path = writer.getPcapFilePath();
        for (int i = 0; i < row.records; ++i) {
            writer.write(e);
        }
        std::string error;
        EXPECT_FALSE(writer.finish(error)) << "the disk was meant to fill";
        const uint64_t count = writer.recordCount();
        // recordCount must fall short of the number written, since the disk filled.
        EXPECT_LT(count, static_cast<uint64_t>(row.records));
        vyx::test::PcapFile file = vyx::test::readPcap(path);
        ASSERT_TRUE(file.opened) << file.error;
        // The writer's count must equal exactly what a reader finds in the file.
        EXPECT_EQ(count, file.records.size()) << file.error;

        writer.removeIfEmpty();
        struct stat st {};
        // The file survives removeIfEmpty only when at least one record was counted.
        EXPECT_EQ(stat(path.c_str(), &st) == 0, count != 0);
    }
}

} // namespace
