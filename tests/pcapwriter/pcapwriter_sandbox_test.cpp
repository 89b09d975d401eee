// The daemon's capture directory; runs in the sandbox, which has its own /var/log.
#include "sandbox.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>

#include "fake_names.h"
#include "pcap_reader.h"
#include "vyxpcapwriter.h"

namespace {

const std::string kCaptureDir = "/var/log/brevalon/vyx/";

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
    EXPECT_TRUE(std::regex_match(path, std::regex(R"(/var/log/brevalon/vyx/vyx_user_\d{4}(_\d\d){5}\.pcap)")))
        << path;
    vyx::test::PcapFile file = vyx::test::readPcap(path);
    ASSERT_TRUE(file.opened) << file.error;
    EXPECT_EQ(file.linkType, 162);
    EXPECT_TRUE(file.records.empty());
}

TEST(PcapWriterCaptureDir, MissingDirectoryIsNotCreated)
{
    if (!vyx::test::inSandbox()) {
        GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
    }
    ASSERT_EQ(system("rm -rf /var/log/brevalon"), 0);
    vyx::test::FakeIfNameCache ifNames;
    EXPECT_THROW(VyxPcapWriter(ifNames, kCaptureDir, true), std::exception);
    struct stat st {};
    EXPECT_NE(stat("/var/log/brevalon", &st), 0);
}

} // namespace
