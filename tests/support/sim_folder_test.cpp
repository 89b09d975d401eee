/*
 * Checks the temporary and simulation folders and the shared file helpers: the file methods,
 * removal of nested content, the lifetime of the environment variable, trace filtering and hex
 * parsing.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_folder.h"
#include "test_files.h"

namespace {

using vyx::test::SimFolder;
using vyx::test::SimTrace;
using vyx::test::TempDir;

TEST(TempDir, RemovesItselfWithNestedContent)
{
    std::string path;
    {
        TempDir dir("vyx-support");
        path = dir.path();
        ASSERT_TRUE(vyx::test::fileExists(path));
        dir.write("a", "one\ntwo\n");
        dir.append("a", "three");
        // writeFile creates no parent folders, so x/y has to exist before x/y/z is written.
        vyx::test::makeDirs(dir.file("x/y"));
        dir.write("x/y/z", "deep");
        EXPECT_EQ(dir.read("a"), "one\ntwo\nthree");
        EXPECT_EQ(dir.lines("a"), (std::vector<std::string>{"one", "two", "three"}));
        EXPECT_TRUE(dir.exists("x/y/z"));
        dir.remove("a");
        EXPECT_FALSE(dir.exists("a"));
        EXPECT_EQ(dir.read("a"), "") << "a missing file reads as empty";
    }
    // The destructor removed the nested folders as well as the files.
    EXPECT_FALSE(vyx::test::fileExists(path));
}

TEST(SimFolder, NamedInItsVariableOnlyWhileItLives)
{
    // Cleared first, so the check after the scope proves the destructor unset the variable and no
    // earlier value remains.
    unsetenv("VYX_SUPPORT_SIM");
    {
        SimFolder sim("VYX_SUPPORT_SIM");
        const char* named = std::getenv("VYX_SUPPORT_SIM");
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(std::string(named), sim.path());
        EXPECT_EQ(sim.read("trace.log"), "") << "tracing is on from the start";
    }
    EXPECT_EQ(std::getenv("VYX_SUPPORT_SIM"), nullptr);
    // With tracing off, no trace.log is created.
    SimFolder quiet("VYX_SUPPORT_SIM", SimTrace::Off);
    EXPECT_FALSE(quiet.exists("trace.log"));
}

TEST(SimFolder, TraceSelectsOneFunctionByWholeName)
{
    SimFolder sim("VYX_SUPPORT_SIM");
    // The blank line must be dropped, and "vyx_init_group" must not match "vyx_init".
    sim.write("trace.log", "vyx_init status=0\n\nvyx_init_group status=1\nvyx_init status=2\n");
    EXPECT_EQ(sim.trace(), (std::vector<std::string>{"vyx_init status=0", "vyx_init_group status=1",
                                                     "vyx_init status=2"}));
    EXPECT_EQ(sim.trace("vyx_init"), (std::vector<std::string>{"vyx_init status=0", "vyx_init status=2"}));
    EXPECT_EQ(sim.calls(), (std::vector<std::string>{"vyx_init", "vyx_init_group", "vyx_init"}));
    sim.failNext("vyx_deinit", -3);
    EXPECT_EQ(sim.read("fail"), "vyx_deinit -3 1\n");
    sim.clearTrace();
    EXPECT_TRUE(sim.trace().empty());
}

TEST(TestFiles, HexAndLineHelpers)
{
    EXPECT_EQ(vyx::test::fromHex("00ff1A"), (std::vector<uint8_t>{0x00, 0xff, 0x1a}));
    // "abc" keeps only the pair "ab".
    EXPECT_EQ(vyx::test::fromHex("abc"), (std::vector<uint8_t>{0xab})) << "a lone last digit is ignored";
    EXPECT_EQ(vyx::test::joinLines({"a", "", "b"}), "a\n\nb\n");
    EXPECT_EQ(vyx::test::joinLines({}), "");
    EXPECT_TRUE(vyx::test::readLines("/nonexistent/vyx-support").empty());
}

} // namespace
