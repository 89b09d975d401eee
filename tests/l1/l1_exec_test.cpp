// Running the tools: no shell, arguments passed one by one, output read to the end, child reaped.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "vyxl1.h"

namespace {

void expectNoChildLeft()
{
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left behind";
    EXPECT_EQ(errno, ECHILD);
}

TEST(ExecCommand, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    // a shell would expand, split or run these
    const std::vector<std::string> args{"a  b", "$HOME", "x;echo injected", "`id`", "*", "", "'q'"};
    std::string expected;
    for (const auto& arg : args) {
        expected += "[" + arg + "]";
    }
    EXPECT_EQ(execCommand("printf", {"[%s]", args[0], args[1], args[2], args[3], args[4], args[5], args[6]}),
              expected);
    expectNoChildLeft();
}

TEST(ExecCommand, ReadsOutputLargerThanAPipeToTheEnd)
{
    const std::string output = execCommand("head", {"-c", "1000000", "/dev/zero"});
    EXPECT_EQ(output.size(), 1000000u);
    EXPECT_EQ(output.find_first_not_of('\0'), std::string::npos);
    expectNoChildLeft();
}

TEST(ExecCommand, OutputOfAFailingProgramIsKept)
{
    EXPECT_EQ(execCommand("sh", {"-c", "echo partial; echo noise >&2; exit 3"}), "partial\n");
    expectNoChildLeft();
}

TEST(ExecCommand, ProgramThatCannotBeStartedGivesTheEmptyText)
{
    EXPECT_EQ(execCommand("vyx-no-such-program-here", {"swp1"}), "");
    EXPECT_EQ(execCommand("/nonexistent/ethtool", {}), "");
    EXPECT_EQ(execCommand("", {}), "");
    expectNoChildLeft();
}

TEST(ExecCommand, ProgramSeesNoInput)
{
    // the daemon's own standard input is not handed on: cat ends at once
    EXPECT_EQ(execCommand("cat", {}), "");
    expectNoChildLeft();
}

TEST(ExecCommand, SilentProgramGivesTheEmptyText)
{
    EXPECT_EQ(execCommand("true", {}), "");
    EXPECT_EQ(execCommand("/bin/echo", {"-n"}), "");
    expectNoChildLeft();
}

} // namespace
