// What a pull delivers, to whom, and what it leaves in the simulation folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <syslog.h>

#include <algorithm>

#include "cpu_clock.h"
#include "log_capture.h"
#include "vyx_test_util.h"

namespace {

using vyx::test::Delivery;
using vyx::test::deliverySink;
using vyx::test::LogCapture;
using vyx::test::Session;
using vyx::test::SimFolder;
using vyx::test::SimTrace;

// One delivery reduced to comparable values. Comparing a vector of these with EXPECT_EQ checks the
// number of calls, their order, each call's kind and count, and which feed line each record came
// from.
struct Call {
    uint32_t group;
    bool aggregate;
    uint32_t count;
    // Every feed line in these tests carries a distinct port number, so the list of ports shows
    // exactly which lines a call delivered and in what order.
    std::vector<uint32_t> ports;  // ingress port of each raw record, port of each aggregate key

    bool operator==(const Call& o) const
    {
        return group == o.group && aggregate == o.aggregate && count == o.count && ports == o.ports;
    }
};

// Lets gtest print a Call when an EXPECT_EQ on Call vectors fails. For example, group 1,
// aggregate, one record on port 2 prints as "{group 1 aggregate x1 ports 2}".
std::ostream& operator<<(std::ostream& os, const Call& c)
{
    os << "{group " << c.group << (c.aggregate ? " aggregate" : " raw") << " x" << c.count << " ports";
    for (uint32_t p : c.ports) {
        os << ' ' << p;
    }
    return os << '}';
}

// Where each group's raw record keeps its ingress port and its aggregate key its port.
uint32_t portOf(const Delivery& d, uint32_t i)
{
    // The tables are indexed by the group value, so d.group must be below 6. Record i starts at i
    // times the record or key size, and the port sits at the listed offset from that start. For
    // example, the third key of an ACL aggregate call (group 1) is read at 2*128+36 = 292.
    static const size_t rawSize[] = {104, 112, 64, 80, 80, 80};
    static const size_t rawPort[] = {12, 12, 0, 12, 12, 12};
    static const size_t keySize[] = {104, 128, 4, 104, 104, 104};
    static const size_t keyPort[] = {36, 36, 0, 36, 36, 36};
    // memcpy reads the 4 bytes without assuming the record buffer is aligned for uint32_t.
    uint32_t v = 0;
    if (d.aggregate) {
        std::memcpy(&v, d.records + i * keySize[d.group] + keyPort[d.group], 4);
    } else {
        std::memcpy(&v, d.records + i * rawSize[d.group] + rawPort[d.group], 4);
    }
    return v;
}

// Installs a sink that turns every delivery into a Call. The vector is static so the lambda can
// reach it without capturing anything. It is cleared on each call so a test starts empty, and the
// reference lets a test clear it again between pulls.
std::vector<Call>& recordCalls()
{
    static std::vector<Call> calls;
    calls.clear();
    // Assigning replaces whatever sink an earlier test installed.
    deliverySink() = [](const Delivery& d) {
        Call c{d.group, d.aggregate, d.count, {}};
        for (uint32_t i = 0; i < d.count; ++i) {
            c.ports.push_back(portOf(d, i));
        }
        calls.push_back(c);
    };
    return calls;
}

// Builds one raw feed line. For example, raw("L2", 1) gives {"group":"L2","ingress_port":1}.
std::string raw(const char* group, int port)
{
    return std::string(R"({"group":")") + group + R"(","ingress_port":)" + std::to_string(port) + "}";
}

// Aggregate lines name the key's port "port" rather than "ingress_port", which matches where
// portOf reads aggregates.
std::string agg(const char* group, int port)
{
    return std::string(R"({"group":")") + group + R"(","kind":"aggregate","port":)" + std::to_string(port) + "}";
}

TEST(VyxPull, GroupsGoToTheirOwnChannelInGroupOrderAndOthersStayPending)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    // Ports 1 to 9 mark the line positions, so the expected calls below can be read straight off
    // this list.
    const std::vector<std::string> feed = {
        raw("L2", 1), agg("ACL", 2), raw("L3", 3), raw("ACL", 4), agg("L2", 5), raw("BUFFER", 6), raw("L2", 7),
        agg("L3", 8), raw("ACL", 9),
    };
    std::string text;
    for (const auto& l : feed) {
        text += l + "\n";
    }
    sim.write("drops.jsonl", text);
    Session session;
    uint32_t first = session.channel();
    uint32_t second = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, first));
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_ACL_E, first));
    // BUFFER is bound to no channel, so its line must survive both pulls.
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L3_E, second));
    auto& calls = recordCalls();

    ASSERT_EQ(vyx_user_channel_pull(first), VYX_STATUS_SUCCESS_E);
    // ACL (1) before L2 (3); per group all raw records in one call, then all aggregates
    std::vector<Call> want = {
        {VYX_DROP_REASON_GROUP_ACL_E, false, 2, {4, 9}},
        {VYX_DROP_REASON_GROUP_ACL_E, true, 1, {2}},
        {VYX_DROP_REASON_GROUP_L2_E, false, 2, {1, 7}},
        {VYX_DROP_REASON_GROUP_L2_E, true, 1, {5}},
    };
    EXPECT_EQ(calls, want);
    // lines of the other channel's group and of the unbound BUFFER group, verbatim, in order
    EXPECT_EQ(sim.pending(), raw("L3", 3) + "\n" + raw("BUFFER", 6) + "\n" + agg("L3", 8) + "\n");

    // Clearing keeps the earlier pull's calls out of the next comparison.
    calls.clear();
    ASSERT_EQ(vyx_user_channel_pull(second), VYX_STATUS_SUCCESS_E);
    want = {{VYX_DROP_REASON_GROUP_L3_E, false, 1, {3}}, {VYX_DROP_REASON_GROUP_L3_E, true, 1, {8}}};
    EXPECT_EQ(calls, want);
    EXPECT_EQ(sim.pending(), raw("BUFFER", 6) + "\n");

    // lines that came meanwhile stay behind the ones kept before
    sim.feed({raw("BUFFER", 9), raw("L2", 10)});
    calls.clear();
    ASSERT_EQ(vyx_user_channel_pull(first), VYX_STATUS_SUCCESS_E);
    EXPECT_EQ(calls, (std::vector<Call>{{VYX_DROP_REASON_GROUP_L2_E, false, 1, {10}}}));
    // Pending order is kept order first, then the newly fed lines. Only the L2 line left, since
    // first is the channel L2 is bound to.
    EXPECT_EQ(sim.pending(), raw("BUFFER", 6) + "\n" + raw("BUFFER", 9) + "\n");
}

// A group that is disabled, or not bound to the pulled channel, keeps its lines pending. A group
// that is initialised without callbacks loses its lines with nothing delivered.
TEST(VyxPull, DisabledOrUnboundGroupKeepsItsLinesAndAGroupWithoutCallbacksDiscardsThem)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    sim.write("drops.jsonl", raw("L2", 1) + "\n" + raw("TUNNEL", 2) + "\n");
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    ASSERT_EQ(vyx_drop_reason_group_disable(VYX_DROP_REASON_GROUP_L2_E, nullptr), VYX_STATUS_SUCCESS_E);
    // TUNNEL initialised without callbacks, bound and enabled
    vyx_group_attr_record attr{};
    // Only the group is set, so every callback in the record stays zero.
    vyx_group_callbacks_record none{};
    none.group = VYX_DROP_REASON_GROUP_TUNNEL_E;
    ASSERT_EQ(vyx_drop_reason_group_init(VYX_DROP_REASON_GROUP_TUNNEL_E, &attr, &none), VYX_STATUS_SUCCESS_E);
    ASSERT_EQ(vyx_drop_reason_group_bind(VYX_DROP_REASON_GROUP_TUNNEL_E, channel), VYX_STATUS_SUCCESS_E);
    ASSERT_EQ(vyx_drop_reason_group_enable(VYX_DROP_REASON_GROUP_TUNNEL_E, nullptr), VYX_STATUS_SUCCESS_E);
    auto& calls = recordCalls();

    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    // The TUNNEL line is gone from pending yet produced no call, and the disabled L2 line is still
    // there.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(sim.pending(), raw("L2", 1) + "\n");

    // Re-enabling is enough for the kept L2 line to be delivered on the next pull.
    ASSERT_EQ(vyx_drop_reason_group_enable(VYX_DROP_REASON_GROUP_L2_E, nullptr), VYX_STATUS_SUCCESS_E);
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    EXPECT_EQ(calls, (std::vector<Call>{{VYX_DROP_REASON_GROUP_L2_E, false, 1, {1}}}));
    // TUNNEL is torn down in the reverse order of its set-up.
    ASSERT_EQ(vyx_drop_reason_group_disable(VYX_DROP_REASON_GROUP_TUNNEL_E, nullptr), VYX_STATUS_SUCCESS_E);
    ASSERT_EQ(vyx_drop_reason_group_unbind(VYX_DROP_REASON_GROUP_TUNNEL_E), VYX_STATUS_SUCCESS_E);
    ASSERT_EQ(vyx_drop_reason_group_deinit(VYX_DROP_REASON_GROUP_TUNNEL_E), VYX_STATUS_SUCCESS_E);
}

TEST(VyxPull, BadLinesAreMovedAsideWithAWarningAndTheGoodOnesStillArrive)
{
    // Each case gives a line the parser must reject, together with the exact reason text expected
    // after "rejected: " in the warning.
    struct Bad {
        const char* why;
        std::string line;
        std::string reason;
    };
    const std::vector<Bad> bad = {
        {"truncated JSON", R"({"group":"L2",)", "not JSON: expected a member name at column 15"},
        {"not an object", R"(["L2"])", "not a JSON object"},
        {"no group", R"({"ingress_port":1})", "missing \"group\""},
        {"unknown group", R"({"group":"L4"})", "unknown group \"L4\""},
        {"bad kind", R"({"group":"L2","kind":"flow"})", "\"kind\": expected \"raw\" or \"aggregate\""},
        {"8-bit field too big", R"({"group":"BUFFER","tc":256})", "\"tc\": 256 is out of range (0 to 255)"},
        {"negative port", R"({"group":"L2","ingress_port":-1})", "\"ingress_port\": -1 is out of range (0 to 4294967295)"},
        {"64 bits exceeded", R"({"group":"L2","kind":"aggregate","count":18446744073709551616})",
         "\"count\": 18446744073709551616 is out of range (0 to 18446744073709551615)"},
        {"fractional number", R"({"group":"L2","ingress_port":1.5})", "\"ingress_port\": expected a whole number"},
        {"odd hex", R"({"group":"L2","packet":"abc"})", "\"packet\": odd number of hex digits"},
        {"non-hex", R"({"group":"L2","packet":"zz"})", "\"packet\": not a hex digit at position 1"},
        {"nanoseconds", R"({"group":"L2","timestamp":{"sec":1,"nsec":1000000000}})",
         "\"timestamp.nsec\": 1000000000 is out of range (0 to 999999999)"},
        {"key of another group", R"({"group":"L2","egress_port":3})", "unknown key \"egress_port\" for L2 raw drops"},
        {"L1 aggregate has no flow", R"({"group":"L1","kind":"aggregate","src_ip":"1.1.1.1"})",
         "unknown key \"src_ip\" for L1 aggregate drops"},
        {"bad MAC", R"({"group":"L3","kind":"aggregate","smac":"aa:bb:cc:dd:ee"})",
         "\"smac\": expected a MAC address like \"aa:bb:cc:dd:ee:ff\""},
        {"duplicate key", R"({"group":"L2","ingress_port":1,"ingress_port":2})", "duplicate key \"ingress_port\""},
        {"NUL in a text", R"({"group":"ACL","acl_rule":"a\u0000b"})", "\"acl_rule\": text holds a NUL character"},
        {"severity beyond the enumeration", R"({"group":"L2","reason":{"severity":2147483648}})",
         "\"reason.severity\": 2147483648 is out of range (0 to 2147483647)"},
        {"unknown reason key", R"({"group":"L2","reason":{"code":1}})", "unknown key \"code\" in \"reason\""},
        {"text where a number belongs", R"({"group":"L2","ingress_port":"1"})", "\"ingress_port\": expected a whole number"},
    };
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    std::string feed;
    std::vector<std::string> wantWarnings;
    std::string wantRejected;
    size_t lineNumber = 0;
    for (const Bad& b : bad) {
        // A good L2 line comes before each bad one, so the good lines still form one delivery.
        // Line numbers are 1-based and the bad line is always even. In the first pair, the good
        // line is 1 and the bad line is 2, which is the value lineNumber holds after its second
        // increment.
        feed += raw("L2", static_cast<int>(lineNumber)) + "\n";
        ++lineNumber;
        feed += b.line + "\n";
        ++lineNumber;
        wantRejected += b.line + "\n";
        // The warning names the feed file's full path and the 1-based number of the bad line.
        wantWarnings.push_back("libvyx: " + sim.file("drops.jsonl") + " line " + std::to_string(lineNumber) +
                               " rejected: " + b.reason);
    }
    sim.write("drops.jsonl", feed);
    LogCapture log;
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    auto& calls = recordCalls();

    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    // All good lines arrive together in one raw call, one record per bad case.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].count, bad.size());
    // The feed ends up empty: good lines were delivered, and bad lines were moved to
    // drops.rejected verbatim and in feed order.
    EXPECT_EQ(sim.read("drops.jsonl"), "");
    EXPECT_EQ(sim.read("drops.rejected"), wantRejected);
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_TRUE(log.contains(LOG_WARNING, wantWarnings[i])) << bad[i].why << "\nwant: " << wantWarnings[i]
                                                                << "\ngot:\n" << log.dump();
    }
}

TEST(VyxPull, ALineOfManyKeysIsCheckedInOnePassByThePullAndTheDump)
{
    std::string keys;
    // Builds 100000 distinct keys "k0":0,"k1":0,... A check that compares every pair of keys would
    // cost about five billion comparisons, which the budget cannot absorb.
    for (int i = 0; i < 100000; ++i) {
        keys += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    }
    struct Case {
        const char* why;
        std::string line;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"distinct unknown keys", R"({"group":"L2",)" + keys + "}", "unknown key \"k0\" for L2 raw drops"},
        {"the first key again at the end", R"({"group":"L2",)" + keys + R"(,"group":"L2"})", "duplicate key \"group\""},
        {"a reason of many keys, one of them twice", R"({"group":"L2","reason":{)" + keys + R"(,"k5":1}})",
         "duplicate key \"k5\" in \"reason\""},
    };
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
    // Debug and sanitizer builds get ten times the budget of the 0.1 seconds allowed below.
    const double budget = 1.0;  // still far below one pass per pair of keys
#else
    const double budget = 0.1;
#endif
    // The first case fails on its first key. The second repeats "group" only after all 100000
    // keys, so every key seen must be remembered. The third does the same inside "reason".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
        LogCapture log;
        Session session;
        uint32_t channel = session.channel();
        ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
        // the fastest of a few rounds: the machine's other work must not count
        double dump = 1e9;
        double pull = 1e9;
        for (int round = 0; round < 3; ++round) {
            // The pull moves the line aside, so each round writes it back before the dump and the
            // pull read it.
            sim.write("drops.jsonl", c.line + "\n");
            // Only the dump's CPU time matters, so its output is discarded.
            FILE* stream = std::fopen("/dev/null", "w");
            ASSERT_NE(stream, nullptr);
            // threadSeconds measures this thread's CPU time, so waiting on other processes does
            // not count against the budget.
            double start = vyx::test::threadSeconds();
            EXPECT_EQ(vyx_dbg_generate_dump(stream), VYX_STATUS_SUCCESS_E);
            dump = std::min(dump, vyx::test::threadSeconds() - start);
            std::fclose(stream);
            start = vyx::test::threadSeconds();
            ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
            pull = std::min(pull, vyx::test::threadSeconds() - start);
        }
        EXPECT_LT(dump, budget) << "seconds of CPU for the dump";
        EXPECT_LT(pull, budget) << "seconds of CPU for the pull";
        const std::string want = "libvyx: " + sim.file("drops.jsonl") + " line 1 rejected: " + c.reason;
        EXPECT_TRUE(log.contains(LOG_WARNING, want)) << want << "\ngot:\n" << log.dump().substr(0, 2000);
        // Three rounds each reject the same line once, so drops.rejected holds three whole copies.
        EXPECT_TRUE(sim.read("drops.rejected") == c.line + "\n" + c.line + "\n" + c.line + "\n")
            << "the line is moved aside whole";
    }
}

TEST(VyxPull, MissingFolderOrFeedMeansNoDropsAndBlankLinesAreDropped)
{
    // set-up and teardown stay in a private folder: only the pull looks at the missing one
    SimFolder home{"VYX_SIM_DIR", SimTrace::Off};
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    auto& calls = recordCalls();
    // Only the pull sees the missing folder. The session was set up under home, and home's path is
    // restored below before teardown.
    setenv("VYX_SIM_DIR", "/nonexistent/vyx-sim", 1);
    EXPECT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    {
        SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
        EXPECT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
        // Pulling an empty folder must not create the feed file.
        EXPECT_FALSE(sim.exists("drops.jsonl"));
        // blank lines carry nothing
        sim.write("drops.jsonl", "\n  \r\n" + raw("L2", 1) + "\n\n" + raw("L3", 2) + "\n" + raw("L2", 3) + "\n");
        EXPECT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
        EXPECT_EQ(sim.pending(), raw("L3", 2) + "\n");
    }
    setenv("VYX_SIM_DIR", home.path().c_str(), 1);
    // calls was not cleared between the three pulls, so this single call shows that the missing
    // folder and the empty folder delivered nothing. It also shows that both L2 lines came in one
    // call, with the blank lines skipped.
    EXPECT_EQ(calls, (std::vector<Call>{{VYX_DROP_REASON_GROUP_L2_E, false, 2, {1, 3}}}));
}

TEST(VyxPull, LinesAppendedDuringThePullAreKept)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    sim.write("drops.jsonl", raw("L2", 1) + "\n" + raw("L3", 2) + "\n");
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    // Each delivery appends a line while the pull is still running.
    deliverySink() = [&](const Delivery&) { sim.feed({raw("L2", 3)}); };
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    // The appended L2 line is not delivered by this pull, but it is kept after the L3 line rather
    // than lost.
    EXPECT_EQ(sim.pending(), raw("L3", 2) + "\n" + raw("L2", 3) + "\n");
}

TEST(VyxPull, ACrashDuringDeliveryLosesNothing)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    // The garbage line would normally be moved to drops.rejected. The crash must prevent even
    // that.
    const std::string feed = raw("L2", 1) + "\n" + raw("L3", 2) + "\n" + "garbage\n" + agg("L2", 3) + "\n";
    sim.write("drops.jsonl", feed);
    // The crash happens in a child process so the test process survives. The child's exit code
    // shows where it died.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Session session;
        uint32_t channel = session.channel();
        session.bind(VYX_DROP_REASON_GROUP_L2_E, channel);
        deliverySink() = [](const Delivery& d) {
            if (d.aggregate) {
                // _exit skips destructors and atexit handlers, so the library gets no chance to
                // save its progress.
                _exit(3);  // dies between the raw and the aggregate call
            }
        };
        vyx_user_channel_pull(channel);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 3 proves the child reached the aggregate call, after the raw call had already been
    // delivered.
    ASSERT_EQ(WEXITSTATUS(status), 3);
    // nothing was taken out: the next pull delivers every line again
    EXPECT_EQ(sim.pending(), feed);
    EXPECT_FALSE(sim.exists("drops.rejected"));

    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    auto& calls = recordCalls();
    // The raw L2 record that was already delivered once is delivered again. The garbage line is
    // rejected only now.
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    EXPECT_EQ(calls, (std::vector<Call>{{VYX_DROP_REASON_GROUP_L2_E, false, 1, {1}},
                                        {VYX_DROP_REASON_GROUP_L2_E, true, 1, {3}}}));
    EXPECT_EQ(sim.pending(), raw("L3", 2) + "\n");
    EXPECT_EQ(sim.read("drops.rejected"), "garbage\n");
}

TEST(VyxPull, CallsFromInsideACallbackCannotPullOrTearDown)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    sim.write("drops.jsonl", raw("L2", 1) + "\n");
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    std::vector<vyx_status> inside;
    // Every call made from inside the sink must return IN_USE rather than run or deadlock.
    deliverySink() = [&](const Delivery&) {
        inside.push_back(vyx_user_channel_pull(channel));
        inside.push_back(vyx_drop_reason_group_unbind(VYX_DROP_REASON_GROUP_L2_E));
        inside.push_back(vyx_deinit());
    };
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    EXPECT_EQ(inside, (std::vector<vyx_status>{VYX_STATUS_IN_USE_E, VYX_STATUS_IN_USE_E, VYX_STATUS_IN_USE_E}));
    // The outer pull still finishes and consumes the L2 line.
    EXPECT_EQ(sim.read("drops.jsonl"), "");
}

TEST(VyxPull, ACallbackThatThrowsLeavesTheFeedUntouched)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    const std::string feed = raw("L2", 1) + "\n";
    sim.write("drops.jsonl", feed);
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    deliverySink() = [](const Delivery&) { throw std::runtime_error("sink failed"); };
    // The exception does not escape the pull: it reports ERROR_E, and the delivered line stays
    // pending.
    EXPECT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_ERROR_E);
    EXPECT_EQ(sim.pending(), feed);
}

TEST(VyxPull, AFailedRewriteFailsThePullAndTheDropsComeAgain)
{
    struct Case {
        const char* why;
        const char* blocked;  // made a folder, so that not even root can create it
        int keptCopies;       // of the L3 line, pending afterwards
    };
    const std::vector<Case> cases = {
        {"the kept lines cannot be written", "drops.pending.tmp", 1},
        {"how far the feed was read cannot be written: the lines kept are kept again", "drops.state.tmp", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
        sim.write("drops.jsonl", raw("L2", 1) + "\n" + raw("L3", 2) + "\n");
        // A directory at the temp file's name makes creating that file fail, even for root.
        ASSERT_EQ(mkdir(sim.file(c.blocked).c_str(), 0755), 0);
        LogCapture log;
        Session session;
        uint32_t channel = session.channel();
        ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
        auto& calls = recordCalls();
        // The failure happens after delivery, so the callback ran once, yet the pull reports
        // IO_ERROR_E.
        EXPECT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_IO_ERROR_E);
        EXPECT_EQ(calls.size(), 1u);
        bool logged = false;
        // The test looks for an error-priority entry saying the delivered drops stay pending. The
        // other words of the message are not fixed.
        for (const auto& e : log.entries()) {
            logged = logged || (e.priority == LOG_ERR && e.text.find("delivered drops stay pending") != std::string::npos);
        }
        EXPECT_TRUE(logged) << log.dump();

        // Once the directory is removed, the next pull succeeds and redelivers the L2 record.
        ASSERT_EQ(rmdir(sim.file(c.blocked).c_str()), 0);
        calls.clear();
        ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
        EXPECT_EQ(calls, (std::vector<Call>{{VYX_DROP_REASON_GROUP_L2_E, false, 1, {1}}}));
        std::string kept;
        for (int i = 0; i < c.keptCopies; ++i) {
            kept += raw("L3", 2) + "\n";
        }
        // If the state file cannot be written, the kept L3 line was already written to pending
        // once, so a second pull keeps it again and two copies remain.
        EXPECT_EQ(sim.pending(), kept);
    }
}

}  // namespace
