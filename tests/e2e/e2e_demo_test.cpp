// The demo's script with a vyxd that never becomes ready: it says so and ends with a failure,
// leaving nothing running. Each case runs the script in a sandbox of its own (scripts/sandbox.sh),
// since the script lays its ports out in its namespace, over a build folder of stand-ins.
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "fake_tools.h"

namespace {

TEST(Demo, AVyxdThatNeverBecomesReadyStopsTheDemoWithAFailure) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the sandbox needs root";
    }
    struct Case {
        const char* reason;
        // the body of the stand-in vyxd, after it has written its process id to "$pidfile"
        std::string daemon;
    };
    const std::vector<Case> cases = {
        {"vyxd cannot bind its socket and ends", "exec " + e2e::vyxdPath() + " -s /nonexistent/vyx.sock\n"},
        {"vyxd runs on but never gets to serving", "exec sleep 600\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // in the build tree: the sandbox lays a private /tmp over the host's
        std::string templ = std::string(VYX_BINARY_DIR) + "/demo-XXXXXX";
        ASSERT_NE(::mkdtemp(&templ[0]), nullptr);
        const std::string build = templ;
        e2e::makeDirs(build + "/daemon/src");
        e2e::makeDirs(build + "/client");
        const std::string pidFile = build + "/daemon.pid";
        vyx::test::writeExecutable(build + "/daemon/src/vyxd",
                                   "#!/bin/sh\npidfile=" + pidFile + "\necho $$ > \"$pidfile\"\n" + c.daemon);
        vyx::test::writeExecutable(build + "/client/vyxcli", "#!/bin/sh\necho \"vyxcli was run\"\n");

        // a fresh sandbox even when the test itself runs in one
        e2e::Process demo({"/bin/bash", std::string(VYX_SOURCE_DIR) + "/scripts/sandbox.sh", "bash",
                           std::string(VYX_SOURCE_DIR) + "/scripts/demo/run.sh", build},
                          {"VYX_SANDBOXED="}, build + "/out", build + "/err");
        const e2e::Outcome ended = demo.wait(60000);
        ASSERT_TRUE(ended.ended) << "the demo still runs";
        EXPECT_TRUE(ended.exited && ended.status != 0) << "status " << ended.status << ", signal " << ended.signal;
        EXPECT_NE(ended.err.find("vyxd is not ready after 5 seconds (no /tmp/vyxd_ready); the demo stops\n"),
                  std::string::npos)
            << ended.err;
        EXPECT_EQ(ended.out.find("vyxd is running"), std::string::npos) << ended.out;
        EXPECT_EQ(ended.out.find("vyxcli was run"), std::string::npos) << ended.out;
        const std::string pid = e2e::readFile(pidFile);
        ASSERT_FALSE(pid.empty()) << "the stand-in vyxd never started";
        EXPECT_FALSE(vyx::test::processRuns(static_cast<pid_t>(std::stol(pid)))) << "vyxd is left running";
        e2e::removeTree(build);
    }
}

} // namespace
