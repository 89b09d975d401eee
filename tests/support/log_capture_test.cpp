/*
 * Tests the syslog interposer through LogCapture: each libc entry point, the fortified variants
 * included, plus calls from a shared library and from preloaded child processes, must land in the
 * capture file as one priority-and-text line. Each test builds its own LogCapture, so the variable
 * and the file are scoped to it; the nesting and no-variable tests check that scoping itself.
 * Children are started with posix_spawn and an LD_PRELOAD naming the interposer library, and the
 * last test runs several of them writing at once.
 */
#include "log_capture.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern "C" {
// glibc's fortified entry points, which _FORTIFY_SOURCE builds call in place of syslog and
// vsyslog; declared so the cases can call them directly.
void __syslog_chk(int pri, int flag, const char* fmt, ...);
void __vsyslog_chk(int pri, int flag, const char* fmt, va_list ap);
// Comes from a shared library; its captured text carries a "lib: " prefix, as the library test
// expects.
void logcapture_testlib_log(int priority, const char* text);
}

extern char** environ;

namespace {

using vyx::test::LogCapture;
using vyx::test::LogEntry;

// vsyslog takes a va_list, so this variadic wrapper builds one for the table of cases.
void callVsyslog(int pri, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsyslog(pri, fmt, ap);
    va_end(ap);
}

void callVsyslogChk(int pri, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Flag 1 is passed the way a fortified build would; the expected entry is the same as for
    // plain vsyslog.
    __vsyslog_chk(pri, 1, fmt, ap);
    va_end(ap);
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Starts the helper program with the interposer preloaded.
pid_t spawnChild(const std::vector<std::string>& args)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    // The preload entry is appended to the inherited environment, so the child also receives
    // VYX_LOG_CAPTURE pointing at the test's file.
    env.push_back(std::string("LD_PRELOAD=") + VYX_LOGCAPTURE_LIB);
    std::vector<char*> envp;
    for (auto& e : env) {
        // data() yields the non-const char* that posix_spawn takes, pointing into strings that env
        // keeps alive until the call returns.
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argStore{LOGCAPTURE_CHILD};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // A spawn failure comes back as -1, which the caller's ASSERT_GT rejects.
    if (posix_spawn(&pid, LOGCAPTURE_CHILD, nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return -1;
    }
    return pid;
}

TEST(LogCaptureTest, EachEntryPointWritesPriorityAndText)
{
    struct Case {
        std::string reason;
        std::function<void()> log;
        LogEntry expected;
    };
    const std::vector<Case> cases{
        {"syslog formats its arguments", [] { syslog(LOG_ERR, "exception: %s", "boom"); }, {3, "exception: boom"}},
        {"the facility is not part of the priority", [] { syslog(LOG_DAEMON | LOG_NOTICE, "n=%d", 7); }, {5, "n=7"}},
        {"vsyslog", [] { callVsyslog(LOG_WARNING, "%s-%u", "w", 4u); }, {4, "w-4"}},
        {"fortified syslog", [] { __syslog_chk(LOG_DEBUG, 1, "KZR_REVISION is %d", 2); }, {7, "KZR_REVISION is 2"}},
        {"fortified vsyslog", [] { callVsyslogChk(LOG_INFO, "%05d", 42); }, {6, "00042"}},
        {"%m gives the text of errno",
         [] {
             // errno is set right before the call so that %m expands to the ENOENT text.
             errno = ENOENT;
             syslog(LOG_ERR, "open: %m");
         },
         {3, "open: No such file or directory"}},
        {"%%m stays a literal", [] { syslog(LOG_ERR, "100%%m"); }, {3, "100%m"}},
        {"line feeds and backslashes survive", [] { syslog(LOG_INFO, "%s", "a\nb\\n\\"); }, {6, "a\nb\\n\\"}},
        {"an empty message", [] { syslog(LOG_EMERG, "%s", ""); }, {0, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // A fresh capture per case means each case expects exactly one entry and nothing left from
        // the previous case.
        LogCapture capture;
        c.log();
        EXPECT_EQ(capture.entries(), std::vector<LogEntry>{c.expected}) << capture.dump();
        EXPECT_TRUE(capture.contains(c.expected.priority, c.expected.text)) << capture.dump();
    }
}

TEST(LogCaptureTest, KeepsOrderMatchesExactlyAndClears)
{
    LogCapture capture;
    syslog(LOG_NOTICE, "first");
    syslog(LOG_ERR, "second");
    EXPECT_EQ(capture.entries(), (std::vector<LogEntry>{{5, "first"}, {3, "second"}}));
    // A prefix of the text, or the right text under another priority, must not match.
    EXPECT_FALSE(capture.contains(5, "firs")) << "text is matched exactly";
    EXPECT_FALSE(capture.contains(3, "first")) << "priority is matched too";
    capture.clear();
    EXPECT_TRUE(capture.entries().empty());
    syslog(LOG_INFO, "third");
    EXPECT_EQ(capture.entries(), (std::vector<LogEntry>{{6, "third"}}));
}

TEST(LogCaptureTest, ErrnoIsPreserved)
{
    LogCapture capture;
    // The interposer writes to a file during the call, yet the caller must see errno exactly as it
    // set it.
    errno = EACCES;
    syslog(LOG_INFO, "x");
    EXPECT_EQ(errno, EACCES);
}

TEST(LogCaptureTest, CallsFromSharedLibrariesAreCaptured)
{
    LogCapture capture;
    logcapture_testlib_log(LOG_WARNING, "from a library");
    EXPECT_TRUE(capture.contains(4, "lib: from a library")) << capture.dump();
}

TEST(LogCaptureTest, NothingIsWrittenWithoutTheVariable)
{
    std::string path;
    {
        LogCapture capture;
        path = capture.path();
        ASSERT_STREQ(std::getenv("VYX_LOG_CAPTURE"), path.c_str());
    }
    // Once the capture is destroyed the variable is gone and the file deleted, and a later syslog
    // must not create the file again.
    EXPECT_EQ(std::getenv("VYX_LOG_CAPTURE"), nullptr);
    EXPECT_FALSE(fileExists(path));
    syslog(LOG_ERR, "dropped");
    EXPECT_FALSE(fileExists(path)) << "a message without the variable must not recreate the file";
}

TEST(LogCaptureTest, NestedCaptureRestoresTheOuterOne)
{
    LogCapture outer;
    {
        LogCapture inner;
        syslog(LOG_INFO, "inner");
        // The inner capture points the variable at its own file; the outer one sees only the
        // message written after the inner one is destroyed.
        EXPECT_EQ(inner.entries().size(), 1u);
    }
    syslog(LOG_INFO, "outer");
    EXPECT_EQ(outer.entries(), (std::vector<LogEntry>{{6, "outer"}}));
}

TEST(LogCaptureTest, PreloadedProcessesShareTheFileWithoutLosingLines)
{
    LogCapture capture;
    // Four children writing 300 lines each at once must yield 1200 entries, so no line is lost or
    // merged with another.
    constexpr int children = 4;
    constexpr int lines = 300;
    std::vector<pid_t> pids;
    for (int c = 0; c < children; ++c) {
        pid_t pid = spawnChild({std::to_string(lines), "child" + std::to_string(c)});
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), static_cast<size_t>(children * lines));
    std::set<std::string> seen;
    for (const LogEntry& entry : entries) {
        EXPECT_EQ(entry.priority, 6) << entry.text;
        seen.insert(entry.text);
    }
    for (int c = 0; c < children; ++c) {
        for (int i = 0; i < lines; ++i) {
            // Each child writes lines of the form "childN i", so every expected text must appear
            // exactly once in the set.
            EXPECT_EQ(seen.count("child" + std::to_string(c) + " " + std::to_string(i)), 1u);
        }
    }
}

} // namespace
