// Running the tools: no shell, arguments passed one by one, output read to the end, child
// reaped; a run that outlasts its bound or is stopped is killed; only a run that started and
// ended with status 0 has an output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_tools.h"
#include "log_capture.h"
#include "sim_folder.h"
#include "test_files.h"
#include "vyxtoolrun.h"

namespace {

// Checks execCommand against real system programs and the ToolRun it returns: the output is set
// only on a clean exit with status 0, and otherwise a failure text names the cause. Most tests end
// by checking that the process has no child left unreaped. The resource-limit runs happen inside a
// forked child, so the lowered limits never reach the test process, and the child sends its result
// back through a pipe. The bound tests time each run with steady_clock. The stop test sets the
// shared flag toolRunsStopped from a second thread, and the fixture clears it again so later tests
// can still start tools.
void expectNoChildLeft()
{
    // errno is cleared first so the ECHILD check reflects this waitpid call only. waitpid(-1,
    // WNOHANG) returns -1 with ECHILD only when no child exists at all; a running child gives 0,
    // and an ended but unreaped one gives its pid.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left behind";
    EXPECT_EQ(errno, ECHILD);
}

TEST(ExecCommand, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    // a shell would expand, split or run these
    const std::vector<std::string> args{"a  b", "$HOME", "x;echo injected", "`id`", "*", "", "'q'"};
    // printf applies the format "[%s]" again for each of the seven arguments, so "a  b" comes back
    // as "[a  b]" and the empty argument as "[]".
    std::string expected;
    for (const auto& arg : args) {
        expected += "[" + arg + "]";
    }
    EXPECT_EQ(execCommand("printf", {"[%s]", args[0], args[1], args[2], args[3], args[4], args[5], args[6]}).output,
              expected);
    expectNoChildLeft();
}

TEST(ExecCommand, ReadsOutputLargerThanAPipeToTheEnd)
{
    // A million bytes is far more than a pipe buffer holds, so the child blocks unless the reader
    // drains the pipe while it waits. value_or turns a missing output into a size mismatch rather
    // than an exception.
    const std::string output = execCommand("head", {"-c", "1000000", "/dev/zero"}).output.value_or("NO OUTPUT");
    EXPECT_EQ(output.size(), 1000000u);
    // Every byte is NUL, which shows the text keeps embedded zeros instead of stopping at the
    // first one.
    EXPECT_EQ(output.find_first_not_of('\0'), std::string::npos);
    expectNoChildLeft();
}

// One failing case: the label printed by SCOPED_TRACE, the program and arguments, and the exact
// failure text expected.
struct FailedRunRow {
    std::string why;
    std::string program;
    std::vector<std::string> args;
    std::string failure;
};

TEST(ExecCommand, RunThatDoesNotStartOrEndWithStatusZeroGivesNoOutput)
{
    const std::string notFound = "cannot be started: No such file or directory";
    vyx::test::TempDir dir("l1-exec");
    // The file is left at mode 0644 with no execute bit, so exec fails with EACCES and gives the
    // "Permission denied" row below.
    dir.write("plain", "echo not a program\n");
    ::chmod(dir.file("plain").c_str(), 0644);
    const std::vector<FailedRunRow> rows{
        {"exits with status 3 after printing", "sh", {"-c", "echo partial; echo noise >&2; exit 3"},
         "exited with status 3"},
        {"exits with status 1 and prints nothing", "false", {}, "exited with status 1"},
        {"killed by a signal after printing", "sh", {"-c", "echo partial; kill -9 $$"}, "ended by signal 9"},
        {"not on the search path", "vyx-no-such-program-here", {"swp1"}, notFound},
        {"a path that does not exist", "/nonexistent/ethtool", {}, notFound},
        {"no name", "", {}, notFound},
        {"not executable", dir.file("plain"), {}, "cannot be started: Permission denied"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why + ": " + row.program);
        const ToolRun run = execCommand(row.program, row.args);
        // The message dereferences the output, but it is only built when the expectation fails,
        // which is exactly when an output exists.
        EXPECT_FALSE(run.output.has_value()) << *run.output;
        EXPECT_EQ(run.failure, row.failure);
        expectNoChildLeft();
    }
}

// The run of `true` in a child process that is short of a resource: the limit is set to what
// the child already uses, once a first run has warmed up what a run allocates.
std::string failureUnderLimit(int resource)
{
    // The pipe carries the child's verdict to the parent: either the words "an output" or the
    // failure text.
    int report[2];
    if (pipe(report) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        execCommand("true", {});
        rlimit limit{};
        getrlimit(resource, &limit);
        if (resource == RLIMIT_NOFILE) {
            // every descriptor below the report's is taken or may be: none is left for a pipe
            limit.rlim_cur = static_cast<rlim_t>(report[1] + 1);
        } else {
            // VmSize is given in kB. For example, "VmSize:   12345 kB" gives 12345 * 1024 bytes,
            // because atoll skips the blanks and stops at " kB". The rfind(..., 0) == 0 test is a
            // prefix match.
            long long size = 0;
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("VmSize:", 0) == 0) {
                    size = std::atoll(line.c_str() + 7) * 1024;
                }
            }
            limit.rlim_cur = static_cast<rlim_t>(size);
        }
        // Nothing above the report's write end stays open, so the NOFILE limit of report[1] + 1
        // leaves no number free for a new descriptor.
        for (int fd = report[1] + 1; fd < 1024; ++fd) {
            close(fd);
        }
        setrlimit(resource, &limit);
        const ToolRun run = execCommand("true", {});
        const std::string text = run.output ? "an output" : run.failure;
        (void)!write(report[1], text.data(), text.size());
        // _exit skips the atexit handlers and stdio flushing that this forked copy of the test
        // process would otherwise run.
        _exit(0);
    }
    // The parent closes its copy of the write end so that read returns 0 once the child exits;
    // while that copy is open, the loop would never see end of file.
    close(report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(report[0]);
    int status = 0;
    // The child is reaped here so that later checks for unreaped children do not find it.
    waitpid(child, &status, 0);
    return text;
}

TEST(ExecCommand, RunThatCannotStartForWantOfResourcesGivesNoOutput)
{
    EXPECT_EQ(failureUnderLimit(RLIMIT_NOFILE), "cannot be started: Too many open files");
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own mappings do not live under an address-space limit";
#else
    EXPECT_EQ(failureUnderLimit(RLIMIT_AS), "cannot be started: Cannot allocate memory");
#endif
}

TEST(ExecCommand, ProgramSeesNoInput)
{
    // the daemon's own standard input is not handed on: cat ends at once
    EXPECT_EQ(execCommand("cat", {}).output, "");
    expectNoChildLeft();
}

TEST(ExecCommand, SilentProgramGivesTheEmptyText)
{
    EXPECT_EQ(execCommand("true", {}).output, "");
    // Printing nothing still counts as an output: the empty string, which is distinct from no
    // output at all.
    EXPECT_EQ(execCommand("/bin/echo", {"-n"}).output, "");
    expectNoChildLeft();
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Whether the process of the id written to the file is gone; a killed process may take a
// moment to end.
bool processGone(const std::string& pidFile)
{
    const std::string pid = vyx::test::readFile(pidFile);
    // An empty file means the helper's id was never written, and that counts as not gone.
    if (pid.empty()) {
        return false;
    }
    // Polls up to 100 times at 10 ms intervals, about one second, before the final check.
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
    // "exec >&-" closes the output early, so end of file arrives while the shell still runs. In
    // the last row the shell exits, but the background sleep keeps the pipe's write end open, so
    // end of file never comes before the bound.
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
        // After "-c script", the extra "sh" becomes $0 and helperPid becomes $1 inside the script.
        const ToolRun run = execCommand("sh", {"-c", row.script, "sh", helperPid}, bound);
        const auto took = Clock::now() - start;
        EXPECT_FALSE(run.output.has_value()) << *run.output;
        EXPECT_EQ(run.failure, "timed out after 300 ms");
        EXPECT_GE(took, bound);
        // Allows up to 1000 ms past the bound for the kill and the reaping.
        EXPECT_LT(took, bound + milliseconds(1000));
        expectNoChildLeft();
        // The warning names the program and each argument joined by single spaces.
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
    EXPECT_EQ(execCommand("sh", {"-c", "sleep 0.2; echo late"}, milliseconds(2000)).output, std::string("late\n"));
    expectNoChildLeft();
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

TEST(ExecCommand, RunEndsWithTheToolWhenChildrenAreReapedOnTheirOwn)
{
    // an ignored SIGCHLD is inherited from whoever started the daemon (which puts the default
    // back): the tool's status is then gone, so nothing it printed counts
    const auto previous = ::signal(SIGCHLD, SIG_IGN);
    // With SIGCHLD ignored, the kernel reaps the child itself, so waitpid can no longer return its
    // status. The run must still end promptly, well inside the 3000 ms bound.
    const auto start = Clock::now();
    const ToolRun run = execCommand("echo", {"x"}, milliseconds(3000));
    const auto took = Clock::now() - start;
    ::signal(SIGCHLD, previous);
    EXPECT_FALSE(run.output.has_value()) << *run.output;
    EXPECT_EQ(run.failure, "its exit status is unknown");
    EXPECT_LT(took, milliseconds(1000));
}

TEST(ExecCommand, ProductBoundIsFiveSeconds)
{
    // This is the bound used when none is passed, as the sleep 30 run below shows.
    EXPECT_EQ(kToolRunBound, milliseconds(5000));
    const auto start = Clock::now();
    EXPECT_FALSE(execCommand("sleep", {"30"}).output.has_value());
    const auto took = Clock::now() - start;
    EXPECT_GE(took, kToolRunBound);
    EXPECT_LT(took, kToolRunBound + milliseconds(1000));
    expectNoChildLeft();
}

class StoppedRuns : public ::testing::Test {
protected:
    // Once toolRunsStopped is set, new runs fail with "stopped for shutdown", as the test below
    // shows, so it is cleared after each test.
    void TearDown() override { toolRunsStopped = false; }
};

TEST_F(StoppedRuns, RunUnderWayIsKilledAtOnceAndNoneStartsAfter)
{
    vyx::test::LogCapture log;
    // The flag is raised 200 ms into a run bounded at 20 s, so only the stop can end that run in
    // time.
    std::thread stopper([] {
        std::this_thread::sleep_for(milliseconds(200));
        toolRunsStopped = true;
    });
    const auto start = Clock::now();
    const ToolRun run = execCommand("sleep", {"30"}, milliseconds(20000));
    const auto took = Clock::now() - start;
    stopper.join();
    EXPECT_FALSE(run.output.has_value());
    EXPECT_EQ(run.failure, "stopped for shutdown");
    EXPECT_LT(took, milliseconds(1200)) << "killed within a slice of the stop";
    expectNoChildLeft();
    EXPECT_TRUE(log.contains(LOG_NOTICE, "Command stopped for shutdown and killed: sleep 30")) << log.dump();

    vyx::test::TempDir dir("l1-exec");
    const std::string mark = dir.file("started");
    // touch would create the mark if it were started, so the file's absence proves that no process
    // ran.
    const ToolRun after = execCommand("touch", {mark});
    EXPECT_FALSE(after.output.has_value());
    EXPECT_EQ(after.failure, "stopped for shutdown");
    EXPECT_FALSE(vyx::test::fileExists(mark)) << "a tool started after the stop";
    expectNoChildLeft();
}

} // namespace
