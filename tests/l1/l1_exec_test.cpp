// Running the tools: no shell, arguments passed one by one, output read to the end, child
// reaped; a run that outlasts its bound or is stopped is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_tools.h"
#include "log_capture.h"
#include "sim_folder.h"
#include "test_files.h"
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
    const std::string output = execCommand("head", {"-c", "1000000", "/dev/zero"}).value_or("NO OUTPUT");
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

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Whether the process of the id written to the file is gone; a killed process may take a
// moment to end.
bool processGone(const std::string& pidFile)
{
    const std::string pid = vyx::test::readFile(pidFile);
    if (pid.empty()) {
        return false;
    }
    for (int i = 0; i < 100 && vyx::test::processRuns(static_cast<pid_t>(std::stol(pid))); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !vyx::test::processRuns(static_cast<pid_t>(std::stol(pid)));
}

struct HungRow {
    std::string why;
    std::string script; // run by sh -c; $1 is a file for the id of a helper it starts
    bool startsHelper;
};

TEST(ExecCommand, RunPastTheBoundIsKilledWithWhatItStartedAndGivesNothing)
{
    const std::vector<HungRow> rows{
        {"sleeps", "sleep 30", false},
        {"printed something first", "echo partial; sleep 30", false},
        {"closed its output and sleeps on", "exec >&-; sleep 30", false},
        {"a helper it started sleeps", "sleep 30 & echo $! > \"$1\"; wait", true},
        {"ended, but a helper still holds its output", "sleep 30 & echo $! > \"$1\"", true},
    };
    vyx::test::TempDir dir("l1-exec");
    const std::string helperPid = dir.file("helper.pid");
    const milliseconds bound(300);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why + ": " + row.script);
        ::unlink(helperPid.c_str());
        vyx::test::LogCapture log;
        const auto start = Clock::now();
        const auto output = execCommand("sh", {"-c", row.script, "sh", helperPid}, bound);
        const auto took = Clock::now() - start;
        EXPECT_FALSE(output.has_value()) << *output;
        EXPECT_GE(took, bound);
        EXPECT_LT(took, bound + milliseconds(1000));
        expectNoChildLeft();
        EXPECT_TRUE(log.contains(LOG_WARNING, "Command timed out after 300 ms and was killed: sh -c " + row.script +
                                                  " sh " + helperPid))
            << log.dump();
        if (row.startsHelper) {
            EXPECT_TRUE(processGone(helperPid)) << "the helper was left running";
        }
    }
}

TEST(ExecCommand, RunWithinTheBoundIsWhole)
{
    vyx::test::LogCapture log;
    EXPECT_EQ(execCommand("sh", {"-c", "sleep 0.2; echo late"}, milliseconds(2000)), std::string("late\n"));
    expectNoChildLeft();
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

TEST(ExecCommand, RunEndsWithTheToolWhenChildrenAreReapedOnTheirOwn)
{
    // an ignored SIGCHLD is inherited from whoever started the daemon
    const auto previous = ::signal(SIGCHLD, SIG_IGN);
    const auto start = Clock::now();
    const auto output = execCommand("echo", {"x"}, milliseconds(3000));
    const auto took = Clock::now() - start;
    ::signal(SIGCHLD, previous);
    EXPECT_EQ(output, std::string("x\n"));
    EXPECT_LT(took, milliseconds(1000));
}

TEST(ExecCommand, ProductBoundIsFiveSeconds)
{
    EXPECT_EQ(kToolRunBound, milliseconds(5000));
    const auto start = Clock::now();
    EXPECT_FALSE(execCommand("sleep", {"30"}).has_value());
    const auto took = Clock::now() - start;
    EXPECT_GE(took, kToolRunBound);
    EXPECT_LT(took, kToolRunBound + milliseconds(1000));
    expectNoChildLeft();
}

class StoppedRuns : public ::testing::Test {
protected:
    void TearDown() override { toolRunsStopped = false; }
};

TEST_F(StoppedRuns, RunUnderWayIsKilledAtOnceAndNoneStartsAfter)
{
    vyx::test::LogCapture log;
    std::thread stopper([] {
        std::this_thread::sleep_for(milliseconds(200));
        toolRunsStopped = true;
    });
    const auto start = Clock::now();
    const auto output = execCommand("sleep", {"30"}, milliseconds(20000));
    const auto took = Clock::now() - start;
    stopper.join();
    EXPECT_FALSE(output.has_value());
    EXPECT_LT(took, milliseconds(1200)) << "killed within a slice of the stop";
    expectNoChildLeft();
    EXPECT_TRUE(log.contains(LOG_NOTICE, "Command stopped for shutdown and killed: sleep 30")) << log.dump();

    vyx::test::TempDir dir("l1-exec");
    const std::string mark = dir.file("started");
    EXPECT_FALSE(execCommand("touch", {mark}).has_value());
    EXPECT_FALSE(vyx::test::fileExists(mark)) << "a tool started after the stop";
    expectNoChildLeft();
}

} // namespace
