// Library rules, fault injection, the trace of calls and the debug dump.
#include <gtest/gtest.h>

#include <syslog.h>

#include "log_capture.h"
#include "vyx_test_util.h"

namespace {

using vyx::test::daemonInitParams;
using vyx::test::LogCapture;
using vyx::test::pullingMode;
using vyx::test::Session;
using vyx::test::SimFolder;
using vyx::test::SimTrace;
using vyx::test::testCallbacks;

// Short names for the two groups used most here; the trace tests show L2 as group=3 and L3 as
// group=4.
constexpr auto L2 = VYX_DROP_REASON_GROUP_L2_E;
constexpr auto L3 = VYX_DROP_REASON_GROUP_L3_E;

// Initialises group g with zeroed attributes and the test callbacks for g and returns the library
// status unchanged. Unlike Session::bind it records nothing, so the caller must deinit the group
// itself.
vyx_status initGroup(vyx_drop_reason_group g)
{
    vyx_group_attr_record attr{};
    vyx_group_callbacks_record cbs = testCallbacks(g);
    return vyx_drop_reason_group_init(g, &attr, &cbs);
}

// The vector initialiser makes every call in order, before any vyx_init. Each one, deinit and the
// dump included, must answer VYX_STATUS_NOT_INITIALIZED_E.
TEST(VyxRules, EveryCallFailsBeforeInit)
{
    // The library's fail, trace and feed files are the ones the tests write through this folder,
    // as the later tests show by their effects.
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    vyx_user_channel_id id = 0;
    vyx_channel_mode_record mode = pullingMode();
    vyx_group_attr_record attr{};
    vyx_group_callbacks_record cbs = testCallbacks(L2);
    struct Row {
        const char* call;
        vyx_status status;
    };
    const std::vector<Row> rows = {
        {"deinit", vyx_deinit()},
        {"dump", vyx_dbg_generate_dump(stdout)},
        {"create", vyx_user_channel_create(VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E, &id)},
        {"set", vyx_user_channel_set(1, &mode)},
        {"pull", vyx_user_channel_pull(1)},
        {"destroy", vyx_user_channel_destroy(1)},
        {"group init", vyx_drop_reason_group_init(L2, &attr, &cbs)},
        {"bind", vyx_drop_reason_group_bind(L2, 1)},
        {"enable", vyx_drop_reason_group_enable(L2, nullptr)},
        {"disable", vyx_drop_reason_group_disable(L2, nullptr)},
        {"unbind", vyx_drop_reason_group_unbind(L2)},
        {"group deinit", vyx_drop_reason_group_deinit(L2)},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.status, VYX_STATUS_NOT_INITIALIZED_E) << r.call;
    }
    // id is still 0, so the refused create wrote nothing through its pointer.
    EXPECT_EQ(id, 0u);
}

TEST(VyxRules, InitOnceAndChannelIdsFromOne)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    // A null params pointer is refused with NULL_PARAM_E and does not count as an init, since the
    // Session below still initialises successfully.
    EXPECT_EQ(vyx_init(nullptr), VYX_STATUS_NULL_PARAM_E);
    // Session's destructor deinitialises the library at the end of each round, so the second round
    // checks that ids restart at 1 after a full deinit.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Session session;
        ASSERT_EQ(session.initStatus(), VYX_STATUS_SUCCESS_E);
        vyx_init_params p = daemonInitParams();
        // A second vyx_init while initialised is refused, and the first session stays usable for
        // the channel calls below.
        EXPECT_EQ(vyx_init(&p), VYX_STATUS_ALREADY_INITIALIZED_E);
        // after a deinit and a new init the ids start again from 1
        EXPECT_EQ(session.channel(), 1u);
        EXPECT_EQ(session.channel(), 2u);
        EXPECT_EQ(session.channel(), 3u);
    }
}

// The steps share one session and run in order, so each expected status depends on what earlier
// steps left behind. For example, "init twice" fails only because "init" succeeded just before it,
// so reordering steps changes their results.
TEST(VyxRules, EachFailureHasItsOwnStatus)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    Session session;
    uint32_t a = session.channel();
    uint32_t b = session.channel();
    vyx_user_channel_id id = 0;
    vyx_group_attr_record attr{};
    vyx_group_callbacks_record cbs = testCallbacks(L2);
    vyx_group_callbacks_record otherGroup = testCallbacks(L3);
    vyx_channel_mode_record mode = pullingMode();
    // An all-zero mode record, which set accepts but which leaves channel b out of pulling mode,
    // as the later pull step checks.
    vyx_channel_mode_record push{};
    struct Step {
        const char* why;
        // A std::function rather than a stored status, so each call runs only when the loop
        // reaches it and not while the vector is built.
        std::function<vyx_status()> call;
        vyx_status want;
    };
    const std::vector<Step> steps = {
        {"null id pointer", [&] { return vyx_user_channel_create(VYX_USER_CHANNEL_CYCLIC_E, nullptr); },
         VYX_STATUS_NULL_PARAM_E},
        {"channel type 4", [&] { return vyx_user_channel_create(static_cast<vyx_user_channel_type>(4), &id); },
         VYX_STATUS_INVALID_PARAM_E},
        {"set on an unknown channel", [&] { return vyx_user_channel_set(99, &mode); }, VYX_STATUS_CHANNEL_NOT_FOUND_E},
        {"set without a mode", [&] { return vyx_user_channel_set(a, nullptr); }, VYX_STATUS_NULL_PARAM_E},
        {"group 6", [&] { return vyx_drop_reason_group_init(static_cast<vyx_drop_reason_group>(6), &attr, &cbs); },
         VYX_STATUS_INVALID_PARAM_E},
        {"null attributes", [&] { return vyx_drop_reason_group_init(L2, nullptr, &cbs); }, VYX_STATUS_NULL_PARAM_E},
        {"null callbacks", [&] { return vyx_drop_reason_group_init(L2, &attr, nullptr); }, VYX_STATUS_NULL_PARAM_E},
        {"callbacks of another group", [&] { return vyx_drop_reason_group_init(L2, &attr, &otherGroup); },
         VYX_STATUS_INVALID_PARAM_E},
        {"bind before init", [&] { return vyx_drop_reason_group_bind(L2, a); }, VYX_STATUS_GROUP_NOT_INITIALIZED_E},
        {"enable before init", [&] { return vyx_drop_reason_group_enable(L2, nullptr); },
         VYX_STATUS_GROUP_NOT_INITIALIZED_E},
        {"init", [&] { return vyx_drop_reason_group_init(L2, &attr, &cbs); }, VYX_STATUS_SUCCESS_E},
        {"init twice", [&] { return vyx_drop_reason_group_init(L2, &attr, &cbs); }, VYX_STATUS_ALREADY_INITIALIZED_E},
        {"unbind while not bound", [&] { return vyx_drop_reason_group_unbind(L2); }, VYX_STATUS_GROUP_NOT_BOUND_E},
        {"bind to an unknown channel", [&] { return vyx_drop_reason_group_bind(L2, 99); },
         VYX_STATUS_CHANNEL_NOT_FOUND_E},
        {"bind", [&] { return vyx_drop_reason_group_bind(L2, a); }, VYX_STATUS_SUCCESS_E},
        {"bind again, same channel", [&] { return vyx_drop_reason_group_bind(L2, a); }, VYX_STATUS_IN_USE_E},
        {"bind to a second channel", [&] { return vyx_drop_reason_group_bind(L2, b); }, VYX_STATUS_IN_USE_E},
        {"deinit while bound", [&] { return vyx_drop_reason_group_deinit(L2); }, VYX_STATUS_IN_USE_E},
        {"destroy a channel with a bound group", [&] { return vyx_user_channel_destroy(a); }, VYX_STATUS_IN_USE_E},
        {"library deinit with channels left", [&] { return vyx_deinit(); }, VYX_STATUS_IN_USE_E},
        {"pull an unknown channel", [&] { return vyx_user_channel_pull(99); }, VYX_STATUS_CHANNEL_NOT_FOUND_E},
        {"set push mode", [&] { return vyx_user_channel_set(b, &push); }, VYX_STATUS_SUCCESS_E},
        {"pull a channel not in pulling mode", [&] { return vyx_user_channel_pull(b); }, VYX_STATUS_NOT_PULL_MODE_E},
        {"destroy an unknown channel", [&] { return vyx_user_channel_destroy(99); }, VYX_STATUS_CHANNEL_NOT_FOUND_E},
        {"unbind", [&] { return vyx_drop_reason_group_unbind(L2); }, VYX_STATUS_SUCCESS_E},
        {"deinit", [&] { return vyx_drop_reason_group_deinit(L2); }, VYX_STATUS_SUCCESS_E},
        {"destroy", [&] { return vyx_user_channel_destroy(a); }, VYX_STATUS_SUCCESS_E},
        {"destroy twice", [&] { return vyx_user_channel_destroy(a); }, VYX_STATUS_CHANNEL_NOT_FOUND_E},
        {"init again after deinit", [&] { return vyx_drop_reason_group_init(L2, &attr, &cbs); }, VYX_STATUS_SUCCESS_E},
        {"deinit again", [&] { return vyx_drop_reason_group_deinit(L2); }, VYX_STATUS_SUCCESS_E},
    };
    // After the last step, channel b and the library are still live; Session's destructor destroys
    // b and deinitialises.
    for (const Step& s : steps) {
        EXPECT_EQ(s.call(), s.want) << s.why;
    }
}

TEST(VyxRules, NoMoreThan256ChannelsAtOnce)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    Session session;
    // ASSERT stops at the first 0, which Session::channel returns on any failure. With 256
    // channels live, the 257th create must give NO_RESOURCES_E.
    for (int i = 0; i < 256; ++i) {
        ASSERT_NE(session.channel(), 0u) << i;
    }
    vyx_user_channel_id id = 0;
    EXPECT_EQ(vyx_user_channel_create(VYX_USER_CHANNEL_CYCLIC_E, &id), VYX_STATUS_NO_RESOURCES_E);
}

TEST(VyxFailInjection, CountedAndStandingFailuresThenNormalService)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    // Fail-file lines read "function status [count]". Here create fails with status 3 for two
    // calls, and destroy fails with IN_USE_E for as long as its line stays; the '#' line is kept
    // untouched.
    sim.write("fail", "# comment\nvyx_user_channel_create 3 2\nvyx_user_channel_destroy VYX_STATUS_IN_USE_E\n");
    Session session;
    vyx_user_channel_id id = 77;
    EXPECT_EQ(vyx_user_channel_create(VYX_USER_CHANNEL_CYCLIC_E, &id), 3);
    // Each injected failure rewrites the file with the count one lower: 2 becomes 1, and the next
    // hit removes the line altogether.
    EXPECT_EQ(sim.read("fail"), "# comment\nvyx_user_channel_create 3 1\nvyx_user_channel_destroy VYX_STATUS_IN_USE_E\n");
    EXPECT_EQ(vyx_user_channel_create(VYX_USER_CHANNEL_CYCLIC_E, &id), 3);
    // The injected failure also leaves the id pointer unwritten.
    EXPECT_EQ(id, 77u) << "an injected failure does nothing else";
    EXPECT_EQ(sim.read("fail"), "# comment\nvyx_user_channel_destroy VYX_STATUS_IN_USE_E\n");
    uint32_t channel = session.channel();
    // The two injected creates used up no ids, so the first real channel is still 1.
    EXPECT_EQ(channel, 1u);
    // A line without a count fires on every matching call, here three in a row.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(vyx_user_channel_destroy(channel), VYX_STATUS_IN_USE_E);
    }
    // Emptying the fail file ends the standing failure, so the same destroy now succeeds.
    sim.write("fail", "");
    EXPECT_EQ(vyx_user_channel_destroy(channel), VYX_STATUS_SUCCESS_E);
}

TEST(VyxFailInjection, AnInjectedPullDeliversNothingAndTakesNothing)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    // One L2 raw drop in the feed. The pull is injected once with status 12, which the test
    // expects back as VYX_STATUS_IO_ERROR_E.
    const std::string feed = R"({"group":"L2"})" "\n";
    sim.write("drops.jsonl", feed);
    sim.write("fail", "vyx_user_channel_pull 12 1\n");
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(L2, channel));
    int calls = 0;
    // Counts every callback delivery from any group; Session's destructor clears the sink again.
    vyx::test::deliverySink() = [&](const vyx::test::Delivery&) { ++calls; };
    EXPECT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_IO_ERROR_E);
    EXPECT_EQ(calls, 0);
    // The feed is unchanged after the injected pull, so the next real pull still finds the line
    // and delivers it exactly once.
    EXPECT_EQ(sim.read("drops.jsonl"), feed);
    EXPECT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    EXPECT_EQ(calls, 1);
}

TEST(VyxFailInjection, BadLinesAreReportedAndIgnored)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    // Four malformed lines: an unknown function, a status that is neither a name nor a number, a
    // count of 0, and a trailing extra field, which is reported as a bad count quoting the count.
    sim.write("fail", "vyx_pull 3\nvyx_deinit many\nvyx_deinit 3 0\nvyx_deinit 3 1 extra\n");
    LogCapture log;
    Session session;
    // A call that returns its ordinary NULL_PARAM_E, because no valid fail line applies to it; the
    // warnings must have been logged by the time it returns.
    EXPECT_EQ(vyx_user_channel_create(VYX_USER_CHANNEL_CYCLIC_E, nullptr), VYX_STATUS_NULL_PARAM_E);
    const std::string path = sim.file("fail");
    for (const std::string& want : {path + " line 1 ignored: unknown function \"vyx_pull\"",
                                    path + " line 2 ignored: bad status \"many\"",
                                    path + " line 3 ignored: bad count \"0\"",
                                    path + " line 4 ignored: bad count \"1\""}) {
        // Each warning is logged at LOG_WARNING, prefixed "libvyx: ", and names the fail file's
        // path and the 1-based line number.
        EXPECT_TRUE(log.contains(LOG_WARNING, "libvyx: " + want)) << want << "\n" << log.dump();
    }
}

TEST(VyxTrace, OneLinePerCallWithItsArgumentsAndStatus)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    // An empty trace.log turns tracing on; each library call then appends one line.
    sim.write("trace.log", "");
    // Four feed lines: an L2 raw drop, an L2 aggregate, an ACL drop while ACL is unbound, and an
    // unparsable line. The successful pull traces them as raw=1 aggregate=1 kept=1 rejected=1.
    sim.write("drops.jsonl", R"({"group":"L2"})" "\n" R"({"group":"L2","kind":"aggregate"})" "\n"
                             R"({"group":"ACL"})" "\nbad\n");
    {
        vyx_init_params p = daemonInitParams();
        static const char kXml[] = "/etc/sonic/vyx/vyx.xml";
        p.xml_config_path = kXml;
        // reserved_17 starts at byte 17, so index 2 is byte 19, which the trace reports as
        // reserved=nonzero:19.
        p.reserved_17[2] = 9;  // byte 19
        ASSERT_EQ(vyx_init(&p), VYX_STATUS_SUCCESS_E);
        // Pre-filled with all ones, so channel_id=1 in the trace is what the library wrote.
        vyx_user_channel_id id = 0xFFFFFFFF;
        ASSERT_EQ(vyx_user_channel_create(VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E, &id), VYX_STATUS_SUCCESS_E);
        vyx_channel_mode_record mode = pullingMode();
        ASSERT_EQ(vyx_user_channel_set(id, &mode), VYX_STATUS_SUCCESS_E);
        ASSERT_EQ(initGroup(L2), VYX_STATUS_SUCCESS_E);
        ASSERT_EQ(vyx_drop_reason_group_bind(L2, id), VYX_STATUS_SUCCESS_E);
        ASSERT_EQ(vyx_drop_reason_group_enable(L2, nullptr), VYX_STATUS_SUCCESS_E);
        // Written after setup, so only the next pull is injected. It returns status 4 and is
        // traced as injected=1, without drop counts.
        sim.write("fail", "vyx_user_channel_pull 4 1\n");
        ASSERT_EQ(vyx_user_channel_pull(id), VYX_STATUS_NOT_INITIALIZED_E);
        ASSERT_EQ(vyx_user_channel_pull(id), VYX_STATUS_SUCCESS_E);
        ASSERT_EQ(vyx_drop_reason_group_disable(L2, nullptr), VYX_STATUS_SUCCESS_E);
        ASSERT_EQ(vyx_drop_reason_group_unbind(L2), VYX_STATUS_SUCCESS_E);
        ASSERT_EQ(vyx_drop_reason_group_deinit(L2), VYX_STATUS_SUCCESS_E);
        ASSERT_EQ(vyx_user_channel_destroy(id), VYX_STATUS_SUCCESS_E);
        // The failed second destroy is traced too, with its numeric status.
        ASSERT_EQ(vyx_user_channel_destroy(id), VYX_STATUS_CHANNEL_NOT_FOUND_E);
        ASSERT_EQ(vyx_deinit(), VYX_STATUS_SUCCESS_E);
    }
    // Statuses appear as numbers, pointers as set or null, and zero-filled records as zero.
    const std::vector<std::string> want = {
        "vyx_init enable_flag=1 pci_bandwidth=50 xml_config_path=\"/etc/sonic/vyx/vyx.xml\" option_word_48=1 "
        "option_word_52=1 reserved=nonzero:19 status=0",
        "vyx_user_channel_create type=3 channel_id_ptr=set channel_id=1 status=0",
        "vyx_user_channel_set channel=1 push_mode=0 pull_mode=1 push_interval=0 pull_enable=1 reserved=zero status=0",
        "vyx_drop_reason_group_init group=3 attr=zero cb_group=3 cb_reserved=zero raw_cb=set aggregate_cb=set status=0",
        "vyx_drop_reason_group_bind group=3 channel=1 status=0",
        "vyx_drop_reason_group_enable group=3 params=null status=0",
        "vyx_user_channel_pull channel=1 injected=1 status=4",
        "vyx_user_channel_pull channel=1 raw=1 aggregate=1 kept=1 rejected=1 status=0",
        "vyx_drop_reason_group_disable group=3 params=null status=0",
        "vyx_drop_reason_group_unbind group=3 status=0",
        "vyx_drop_reason_group_deinit group=3 status=0",
        "vyx_user_channel_destroy channel=1 status=0",
        "vyx_user_channel_destroy channel=1 status=6",
        "vyx_deinit status=0",
    };
    EXPECT_EQ(sim.lines("trace.log"), want);
}

TEST(VyxTrace, NullRecordsAndTextsAreShownAsNull)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    sim.write("trace.log", "");
    vyx_init_params p = daemonInitParams();
    ASSERT_EQ(vyx_init(nullptr), VYX_STATUS_NULL_PARAM_E);
    ASSERT_EQ(vyx_init(&p), VYX_STATUS_SUCCESS_E);
    // Channel 1 does not exist, so the channel lookup answers before the null-mode check, and the
    // trace shows mode=null.
    ASSERT_EQ(vyx_user_channel_set(1, nullptr), VYX_STATUS_CHANNEL_NOT_FOUND_E);
    // Null record arguments are traced as attr=null and callbacks=null instead of field by field.
    ASSERT_EQ(vyx_drop_reason_group_init(L3, nullptr, nullptr), VYX_STATUS_NULL_PARAM_E);
    ASSERT_EQ(vyx_dbg_generate_dump(nullptr), VYX_STATUS_NULL_PARAM_E);
    ASSERT_EQ(vyx_deinit(), VYX_STATUS_SUCCESS_E);
    const std::vector<std::string> want = {
        "vyx_init params=null status=2",
        "vyx_init enable_flag=1 pci_bandwidth=50 xml_config_path=null option_word_48=1 option_word_52=1 "
        "reserved=zero status=0",
        "vyx_user_channel_set channel=1 mode=null status=6",
        "vyx_drop_reason_group_init group=4 attr=null callbacks=null status=2",
        "vyx_dbg_generate_dump stream=null status=2",
        "vyx_deinit status=0",
    };
    EXPECT_EQ(sim.lines("trace.log"), want);
    EXPECT_FALSE(SimFolder("VYX_SIM_DIR", SimTrace::Off).exists("trace.log")) << "no trace without the file";
}

// A stream that keeps each write it receives as one piece, as a socket would.
struct Pieces {
    std::vector<std::string> writes;
    bool failing = false;
};

// Opens a write-only stdio stream whose flushed writes land in pieces. Its cookie is the address
// of pieces, so pieces must outlive the stream. The capture-less lambda converts to the plain
// function pointer that fopencookie expects.
FILE* recordingStream(Pieces& pieces)
{
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* buf, size_t size) -> ssize_t {
        auto* p = static_cast<Pieces*>(cookie);
        if (p->failing) {
            // Returning -1 with errno set puts the stream in its error state, so the library's
            // write or flush sees the failure.
            errno = EPIPE;
            return -1;
        }
        p->writes.emplace_back(buf, size);
        return static_cast<ssize_t>(size);
    };
    // fopencookie is a glibc extension and returns null on failure, which both callers assert
    // against.
    return fopencookie(&pieces, "w", io);
}

TEST(VyxDump, StateInSeveralFlushedSections)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    // Five feed lines. The lower-case "l2" still counts as an L2 aggregate, "not json" is the one
    // malformed line, and the empty last line is not counted at all.
    sim.write("drops.jsonl", R"({"group":"L2"})" "\n" R"({"group":"l2","kind":"aggregate"})" "\n"
                             R"({"group":"BUFFER"})" "\nnot json\n\n");
    Session session;
    uint32_t one = session.channel();
    uint32_t two = session.channel();
    ASSERT_TRUE(session.bind(L2, one));
    // ACL is bound to the same channel and then disabled, so channel 1 lists ACL disabled next to
    // L2 enabled.
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_ACL_E, one));
    ASSERT_EQ(vyx_drop_reason_group_disable(VYX_DROP_REASON_GROUP_ACL_E, nullptr), VYX_STATUS_SUCCESS_E);
    // L3 is initialised and deinitialised again, so the dump shows it as "not initialized", like
    // the groups never touched.
    ASSERT_EQ(initGroup(L3), VYX_STATUS_SUCCESS_E);
    ASSERT_EQ(vyx_drop_reason_group_deinit(L3), VYX_STATUS_SUCCESS_E);
    (void)two;

    Pieces pieces;
    FILE* stream = recordingStream(pieces);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(vyx_dbg_generate_dump(stream), VYX_STATUS_SUCCESS_E);
    // stdio buffers writes, so each piece is one flush. Equal counts before and after fclose show
    // the dump flushed everything itself before returning.
    size_t beforeClose = pieces.writes.size();
    fclose(stream);
    EXPECT_EQ(pieces.writes.size(), beforeClose) << "everything was flushed before the call returned";
    // Three flushes: library parameters, then channels and groups together, then pending drops.
    ASSERT_EQ(pieces.writes.size(), 3u);
    EXPECT_EQ(pieces.writes[0], "=== libvyx: library parameters ===\n"
                                "enable_flag: 1\n"
                                "pci_bandwidth: 50\n"
                                "xml_config_path: none\n"
                                "option_word_48: 1\n"
                                "option_word_52: 1\n"
                                "simulation folder: " + sim.path() + "\n");
    // The group list covers all six groups in enum order BUFFER, ACL, L1, L2, L3, TUNNEL, whether
    // initialised or not.
    EXPECT_EQ(pieces.writes[1], "=== libvyx: channels ===\n"
                                "channel 1: type 3 VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E, mode pull, groups: ACL disabled, L2 enabled\n"
                                "channel 2: type 3 VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E, mode pull, groups: none\n"
                                "=== libvyx: drop-reason groups ===\n"
                                "BUFFER: not initialized\n"
                                "ACL: initialized, bound to channel 1, disabled, raw callback set, aggregate callback set\n"
                                "L1: not initialized\n"
                                "L2: initialized, bound to channel 1, enabled, raw callback set, aggregate callback set\n"
                                "L3: not initialized\n"
                                "TUNNEL: not initialized\n");
    EXPECT_EQ(pieces.writes[2], "=== libvyx: pending drops (" + sim.file("drops.jsonl") + ") ===\n"
                                "BUFFER: raw 1, aggregate 0\n"
                                "ACL: raw 0, aggregate 0\n"
                                "L1: raw 0, aggregate 0\n"
                                "L2: raw 1, aggregate 1\n"
                                "L3: raw 0, aggregate 0\n"
                                "TUNNEL: raw 0, aggregate 0\n"
                                "malformed lines: 1\n");
    // the dump only reads the feed
    EXPECT_FALSE(sim.exists("drops.rejected"));
}

TEST(VyxDump, AStreamThatFailsGivesAnIoError)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    Session session;
    Pieces pieces;
    pieces.failing = true;
    FILE* stream = recordingStream(pieces);
    ASSERT_NE(stream, nullptr);
    // With every write failing, the dump must report IO_ERROR_E instead of success.
    EXPECT_EQ(vyx_dbg_generate_dump(stream), VYX_STATUS_IO_ERROR_E);
    fclose(stream);
}

}  // namespace
