// The port scan over a directory laid out like /sys/class/net/.
#include <gtest/gtest.h>

#include <dirent.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "log_capture.h"
#include "vyxl1.h"

namespace {

namespace fs = std::filesystem;

// Checks the scan that maps each kernel interface index to a port name, run over a fresh temporary
// directory shaped like /sys/class/net instead of the real one. Each test fills that directory
// with entries and ifindex files, calls getPortIfIndexMap(root), and compares the returned
// index-to-name map with the expected one. LogCapture records what the scan logs, so the tests can
// also check the messages for entries it skips. SetUp creates a new directory for each test and
// TearDown removes it with everything in it.
class PortMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the name of the
        // directory it actually created.
        char pattern[] = "/tmp/vyx-l1-portmap-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The trailing slash is needed because the scan joins root and an entry name directly, as
        // the expected message root + "swpfile/ifindex" shows.
        root = std::string(pattern) + "/";
    }
    void TearDown() override { fs::remove_all(root); }

    void addPort(const std::string& name, const std::string& ifindexText)
    {
        fs::create_directories(root + name);
        // The text is written exactly as given, with no newline added, so each test controls the
        // whitespace and trailing characters in the file.
        std::ofstream(root + name + "/ifindex") << ifindexText;
    }
    // A directory with no ifindex file makes the scan take the path where the file cannot be
    // opened.
    void addPortWithoutIndex(const std::string& name) { fs::create_directories(root + name); }

    // names in the order the directory yields them
    std::vector<std::string> directoryOrder() const
    {
        std::vector<std::string> names;
        DIR* dir = opendir(root.c_str());
        // The entries come back in the order the filesystem returns them, which need not be
        // alphabetical, and "." and ".." are included.
        while (const dirent* entry = readdir(dir)) {
            names.emplace_back(entry->d_name);
        }
        closedir(dir);
        return names;
    }

    std::string root;
};

TEST_F(PortMap, TakesEveryEntryNamingSwpAndReadsItsIndex)
{
    // Any name containing "swp" is taken, even "xswp2y"; "Ethernet0" and "lo" are not. " 15
    // trailing" still gives 15, and "22" with no newline still gives 22.
    addPort("swp1", "7\n");
    addPort("swp10", "12\n");
    addPort("Ethernet0", "3\n");
    addPort("lo", "1\n");
    addPort("xswp2y", "9\n");
    addPort("swp3", " 15 trailing\n");
    addPort("swp4", "22");
    // a plain file counts too: the entry's kind is not looked at, only its ifindex file
    std::ofstream(root + "swpfile") << "not a directory";

    vyx::test::LogCapture log;
    // The map is sorted by index, so the expected order is 7, 9, 12, 15, 22 and does not follow
    // the order the ports were added.
    const std::map<int, std::string> expected{
        {7, "swp1"}, {9, "xswp2y"}, {12, "swp10"}, {15, "swp3"}, {22, "swp4"},
    };
    EXPECT_EQ(getPortIfIndexMap(root), expected);
    // swpfile is a plain file, so swpfile/ifindex cannot be opened: the scan logs an error and
    // goes on with the other entries.
    EXPECT_TRUE(log.contains(LOG_ERR, "Error opening file: " + root + "swpfile/ifindex")) << log.dump();
}

struct BadIndexRow {
    std::string text;
    int priority;
    std::string message;
    std::string why;
};

TEST_F(PortMap, PortWithAnUnreadableIndexIsLeftOutAndTheOthersGoOn)
{
    // 99999999999 is above INT_MAX (2147483647), and -2147483649 is one below INT_MIN. An empty
    // line still logs the prefix, with nothing after it.
    const std::vector<BadIndexRow> rows{
        {"abc\n", LOG_WARNING, "Invalid ifindex: abc", "no number"},
        {"\n", LOG_WARNING, "Invalid ifindex: ", "an empty line"},
        {"99999999999\n", LOG_WARNING, "Out of range ifindex: 99999999999", "beyond int"},
        {"-2147483649\n", LOG_WARNING, "Out of range ifindex: -2147483649", "below int"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why + ": " + row.text);
        // The directory is rebuilt for every row, so only swp1 and that row's swp2 are present.
        fs::remove_all(root);
        fs::create_directories(root);
        addPort("swp1", "4\n");
        addPort("swp2", row.text);
        vyx::test::LogCapture log;
        const std::map<int, std::string> expected{{4, "swp1"}};
        EXPECT_EQ(getPortIfIndexMap(root), expected);
        EXPECT_TRUE(log.contains(row.priority, row.message)) << log.dump();
    }

    // A missing ifindex file is logged at LOG_ERR, while text that cannot be parsed is logged at
    // LOG_WARNING.
    fs::remove_all(root);
    fs::create_directories(root);
    addPort("swp1", "4\n");
    addPortWithoutIndex("swp2");
    vyx::test::LogCapture log;
    EXPECT_EQ(getPortIfIndexMap(root), (std::map<int, std::string>{{4, "swp1"}}));
    EXPECT_TRUE(log.contains(LOG_ERR, "Error opening file: " + root + "swp2/ifindex")) << log.dump();
}

// Both ports claim index 5 and only the first one the scan meets keeps it, so the test reads the
// directory order itself instead of assuming that swpA comes first.
TEST_F(PortMap, FirstEntryWithAnIndexKeepsIt)
{
    addPort("swpA", "5\n");
    addPort("swpB", "5\n");
    std::string first;
    for (const auto& name : directoryOrder()) {
        if (name == "swpA" || name == "swpB") {
            first = name;
            break;
        }
    }
    EXPECT_EQ(getPortIfIndexMap(root), (std::map<int, std::string>{{5, first}}));
}

TEST_F(PortMap, NoSwitchPortGivesAnEmptyList)
{
    addPort("eth0", "2\n");
    addPort("lo", "1\n");
    // Neither eth0 nor lo contains "swp".
    EXPECT_TRUE(getPortIfIndexMap(root).empty());
}

TEST_F(PortMap, MissingDirectoryIsLoggedAndGivesAnEmptyList)
{
    vyx::test::LogCapture log;
    const std::string missing = root + "absent/";
    // A directory that does not exist gives an empty map and an error naming the path exactly as
    // it was passed in.
    EXPECT_TRUE(getPortIfIndexMap(missing).empty());
    EXPECT_TRUE(log.contains(LOG_ERR, "No such directory: " + missing)) << log.dump();
}

} // namespace
