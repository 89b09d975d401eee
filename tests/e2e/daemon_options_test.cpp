// vyxd's command line and KZR_REVISION, in process.
#include <cstdlib>
#include <string>
#include <vector>

#include <syslog.h>

#include <gtest/gtest.h>

#include "log_capture.h"

#include "vyxdaemon.h"

namespace {

// Drives parseOptions and readRevision from vyxdaemon.h inside the test process and checks each
// against a table of inputs and of the result, globals and standard-error text expected. parse
// puts socketPath, timeoutSeconds and programName back to their defaults before every call and
// captures standard error around it. An accepted command line must return -1 and print nothing; a
// refused one returns the exit status and ends standard error with the message shown. The revision
// test sets or clears KZR_REVISION for each row and also checks the syslog line through
// LogCapture. kUsage is the exact text expected with programName "vyxd", which is placed directly
// before "[OPTIONS]".
const std::string kUsage =
    "Usage: vyxd[OPTIONS]\n\n"
    "    Options:\n"
    "     -h --help             Print this help message\n"
    "     -s --socket path      UNIX socket file path\n"
    "     -t --timeout seconds  Client connection timeout\n"
    "\n";

// What one parseOptions call gave: its return value and everything it wrote to standard error.
struct Parsed {
    int status;
    std::string err;
};

// Runs parseOptions over "vyxd" and args from the default settings.
Parsed parse(const std::vector<std::string>& args) {
    // parseOptions writes these globals, so without the reset a row such as "-s /b" would carry
    // its socket into the next row's check.
    socketPath = "/var/run/vyx/vyx.sock";
    timeoutSeconds = 10;
    programName = "vyxd";
    std::vector<std::string> words = {"vyxd"};
    words.insert(words.end(), args.begin(), args.end());
    // argv points into the strings held by words, so words must outlive the parseOptions call;
    // &w[0] gives the writable char* that argv needs.
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(&w[0]);
    }
    // The closing null entry gives argv the same shape that main receives.
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    const int status = parseOptions(static_cast<int>(words.size()), argv.data());
    return {status, testing::internal::GetCapturedStderr()};
}

// Brackets each argument so that empty and blank-bearing ones show in the trace: {"-t", ""}
// becomes "[-t][]".
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) {
        s += "[" + a + "]";
    }
    return s;
}

TEST(DaemonOptions, AcceptedCommandLines) {
    struct Row {
        std::vector<std::string> args;
        std::string socket;
        int timeout;
        const char* why;
    };
    // The base follows from the prefix: "0x1e" is read as 30 and "010" as 8; "4294967301" is 2^32
    // + 5 and is expected to end up as 5.
    const std::vector<Row> rows = {
        {{}, "/var/run/vyx/vyx.sock", 10, "defaults"},
        {{"-t", "0x1e"}, "/var/run/vyx/vyx.sock", 30, "hexadecimal"},
        {{"-t", "010"}, "/var/run/vyx/vyx.sock", 8, "octal"},
        {{"--timeout=15"}, "/var/run/vyx/vyx.sock", 15, "long form with ="},
        {{"-t", "0"}, "/var/run/vyx/vyx.sock", 0, "zero means no limit"},
        {{"-t", " +7"}, "/var/run/vyx/vyx.sock", 7, "leading blank and sign as strtoul takes them"},
        {{"-t", "4294967301"}, "/var/run/vyx/vyx.sock", 5, "the low 32 bits of a wide value"},
        {{"-s", "/a", "-s", "/b"}, "/b", 10, "a later -s wins"},
        {{"--socket=/c.sock", "-t5"}, "/c.sock", 5, "long socket, attached short value"},
        {{"-p", "anything", "-d"}, "/var/run/vyx/vyx.sock", 10, "-p and -d change nothing"},
        {{"extra", "-t", "3", "words"}, "/var/run/vyx/vyx.sock", 3, "non-options are ignored"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.why) + ": " + joined(row.args));
        const Parsed p = parse(row.args);
        // -1 is the value the test requires of every accepted command line, with nothing written
        // to standard error.
        EXPECT_EQ(p.status, -1);
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(socketPath, row.socket);
        EXPECT_EQ(timeoutSeconds, row.timeout);
    }
}

TEST(DaemonOptions, RefusedCommandLines) {
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string errTail;  // what standard error ends with
        const char* why;
    };
    // Order decides the outcome: with -h first the call returns 0 even though a bad timeout
    // follows, and with the bad timeout first it returns 1.
    const std::vector<Row> rows = {
        {{"-h"}, 0, kUsage, "help"},
        {{"--help", "-t", "abc"}, 0, kUsage, "help before a bad value stops first"},
        {{"-t", "abc", "-h"}, 1, "invalid timeout passed: abc\n", "bad value before help"},
        {{"-t", "12s"}, 1, "invalid timeout passed: 12s\n", "text after the number"},
        {{"-t", "12 "}, 1, "invalid timeout passed: 12 \n", "a trailing blank"},
        {{"-t", ""}, 1, "invalid timeout passed: \n", "no digit"},
        {{"-t", "0x"}, 1, "invalid timeout passed: 0x\n", "prefix without digits"},
        {{"-t", "99999999999999999999"}, 1, "invalid timeout passed: 99999999999999999999\n",
         "wider than 64 bits"},
        {{"--socket"}, 1, kUsage, "long socket without ="},
        {{"--timeout", "5"}, 1, kUsage, "long timeout without ="},
        {{"-s"}, 1, kUsage, "short option without its value"},
        {{"-p"}, 1, kUsage, "-p needs a value"},
        {{"-x"}, 1, kUsage, "unknown option"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.why) + ": " + joined(row.args));
        const Parsed p = parse(row.args);
        EXPECT_EQ(p.status, row.status);
        // Guards the substr below: if err were shorter than the tail, the unsigned subtraction
        // would wrap and substr would throw.
        ASSERT_GE(p.err.size(), row.errTail.size()) << p.err;
        EXPECT_EQ(p.err.substr(p.err.size() - row.errTail.size()), row.errTail);
    }
}

TEST(DaemonOptions, Revision) {
    struct Row {
        const char* value;  // null: unset
        bool ok;
        int revision;
        const char* why;
    };
    // Unlike the timeout, text after the revision number is accepted ("2x" gives 2), while an
    // empty value or one outside int is refused.
    const std::vector<Row> rows = {
        {nullptr, true, 1, "unset"},
        {"3", true, 3, "a number"},
        {" -2", true, -2, "blank and sign"},
        {"2x", true, 2, "text after the number is ignored"},
        {"abc", false, 0, "no number"},
        {"", false, 0, "empty"},
        {"99999999999", false, 0, "outside int"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.why) + ": " + (row.value != nullptr ? row.value : "(unset)"));
        if (row.value == nullptr) {
            unsetenv("KZR_REVISION");
        } else {
            setenv("KZR_REVISION", row.value, 1);
        }
        // Created anew for each row, so contains only sees syslog lines from this row's
        // readRevision call.
        vyx::test::LogCapture log;
        // Starts at 0; failing rows never check it, so its value after a refusal is left open.
        int revision = 0;
        testing::internal::CaptureStderr();
        const bool ok = readRevision(revision);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, row.ok);
        if (row.ok) {
            EXPECT_EQ(revision, row.revision);
            EXPECT_EQ(err, "");
        } else {
            // row.value is non-null here, since the unset row is the only null one and it expects
            // success.
            EXPECT_EQ(err, std::string("invalid KZR_REVISION: ") + row.value + "\n");
            EXPECT_TRUE(log.contains(LOG_ERR, std::string("invalid KZR_REVISION: ") + row.value)) << log.dump();
        }
    }
    // Leaves KZR_REVISION unset so later tests in this process start without it.
    unsetenv("KZR_REVISION");
}

} // namespace
