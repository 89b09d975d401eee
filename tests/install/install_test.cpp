// `cmake --install` into a fresh prefix, then the installed vyxd on the simulated switch, asked
// by the installed vyxcli: the programs must start from the prefix alone.
#include <signal.h>
#include <syslog.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace {

const std::string kPrefix = INSTALL_PREFIX;

// Every file below the prefix, relative to it, sorted.
std::vector<std::string> filesBelow(const std::string& root)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) {
            files.push_back(std::filesystem::relative(entry.path(), root).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The file a mapped library of the process was loaded from; empty when none is mapped.
std::string mappedFrom(pid_t pid, const std::string& library)
{
    for (const std::string& line : e2e::readLines("/proc/" + std::to_string(pid) + "/maps")) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.size() > library.size() &&
            line.compare(line.size() - library.size() - 1, std::string::npos, "/" + library) == 0) {
            return line.substr(slash);
        }
    }
    return "";
}

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!e2e::sandboxed()) {
            return;
        }
        e2e::removeTree(kPrefix);
        installStatus = e2e::shell(std::string("'") + CMAKE_COMMAND_PATH + "' --install '" + VYX_BINARY_DIR +
                                   "' --prefix '" + kPrefix + "' > /tmp/vyx-install.log 2>&1");
    }

    void SetUp() override
    {
        if (!e2e::sandboxed()) {
            GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
        }
        ASSERT_EQ(installStatus, 0) << e2e::readFile("/tmp/vyx-install.log");
    }

    static int installStatus;
};

int Installed::installStatus = -1;

TEST_F(Installed, PrefixHoldsTheProgramsAndTheLibrariesTheyLoadAndNothingOfTheTests)
{
    const std::string lib = INSTALL_LIBDIR;
    EXPECT_EQ(vyx::test::joinLines(filesBelow(kPrefix)),
              vyx::test::joinLines({"bin/vyxcli", "bin/vyxd", lib + "/libqzapi.so", lib + "/libvyx.so"}));
}

TEST_F(Installed, DaemonFromThePrefixAnswersTheClientFromThePrefix)
{
    e2e::Stage stage;
    stage.writeChannels({{"l2", {"L2"}}});
    stage.feed({e2e::rawDrop("L2", e2e::udpFrame("10.1.1.1", "10.2.2.2", 53, 4242), 1700000000, 0,
                             "\"ingress_port\":1")});
    e2e::Process& daemon = stage.startDaemon();
    ASSERT_TRUE(daemon.running()) << daemon.err();
    ASSERT_TRUE(e2e::fileExists(e2e::Stage::kReadyFile)) << daemon.err();
    // the stand-ins installed beside the program, not those of the build tree
    EXPECT_EQ(mappedFrom(daemon.pid(), "libvyx.so"), kPrefix + "/" + INSTALL_LIBDIR + "/libvyx.so");
    EXPECT_EQ(mappedFrom(daemon.pid(), "libqzapi.so"), kPrefix + "/" + INSTALL_LIBDIR + "/libqzapi.so");

    const e2e::Outcome channels = stage.cli({"-g", "1"});
    EXPECT_TRUE(channels.exited && channels.status == 0) << channels.err;
    EXPECT_NE(channels.out.find("\"l2\""), std::string::npos) << channels.out;

    const e2e::Outcome pull = stage.cli({"-c", "l2"});
    EXPECT_TRUE(pull.exited && pull.status == 0) << pull.err;
    // two title lines, the separator and the drop's row
    EXPECT_EQ(e2e::countLines(pull.out), 4) << pull.out;
    EXPECT_NE(pull.out.find("10.1.1.1"), std::string::npos) << pull.out;

    const e2e::Outcome end = stage.stopDaemon(SIGTERM);
    ASSERT_TRUE(end.ended && end.exited);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.err, "");
    EXPECT_TRUE(stage.log().contains(LOG_NOTICE, "Caught SIGTERM, exiting ...")) << stage.log().dump();
}

} // namespace
