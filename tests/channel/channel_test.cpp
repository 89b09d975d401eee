// The drop channel against the library stand-in: the records and the order of the library
// calls (from its trace), the log lines and results of every failure (from its fail file),
// and the sinks of a pull.

#include <gtest/gtest.h>
#include <syslog.h>

#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "channel_fixture.h"
#include "log_capture.h"
#include "vyxchannel.h"
#include "vyxl1.h"

namespace {

using vyx::test::joinLines;
using channeltest::LibraryTest;
using channeltest::ProbeChannel;
using channeltest::sameTime;
using Callback = VyxChannel::VyxCallback;

// Builds the three trace lines, in the order init, bind, enable, that binding one group writes;
// group is the number the trace prints, which the lifecycle test shows to be 3 for L2 and 4 for
// L3.
std::vector<std::string> groupSetUp(const std::string& group, uint32_t channel)
{
    return {
        "vyx_drop_reason_group_init group=" + group +
            " attr=zero cb_group=" + group + " cb_reserved=zero raw_cb=set aggregate_cb=set status=0",
        "vyx_drop_reason_group_bind group=" + group + " channel=" + std::to_string(channel) + " status=0",
        "vyx_drop_reason_group_enable group=" + group + " params=null status=0",
    };
}

// Builds the trace lines of releasing one group: disable, unbind, deinit, each with status 0.
std::vector<std::string> groupRelease(const std::string& group)
{
    return {
        "vyx_drop_reason_group_disable group=" + group + " params=null status=0",
        "vyx_drop_reason_group_unbind group=" + group + " status=0",
        "vyx_drop_reason_group_deinit group=" + group + " status=0",
    };
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

using ChannelTest = LibraryTest;

TEST_F(ChannelTest, LifecycleRecordsCallOrderAndNotices)
{
    vyx::test::LogCapture log;
    ProbeChannel channel("edge", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    // A channel that was never created has a zero poll time.
    EXPECT_TRUE(sameTime(channel.getLastTimePoll(), timespec{0, 0}));

    // Taken before create, so the poll time that create stamps can be checked not to lie earlier.
    timespec before = getTimeStamp();
    ASSERT_TRUE(channel.create());
    made.push_back(channel.id());
    EXPECT_EQ(channel.id(), 1u);
    timespec created = channel.getLastTimePoll();
    EXPECT_GE(created.tv_sec, before.tv_sec);

    EXPECT_TRUE(channel.setDropGroupReason(VYX_DROP_REASON_GROUP_L3_E));
    EXPECT_TRUE(channel.setDropGroupReason(VYX_DROP_REASON_GROUP_L2_E));
    // Even with no sink the pull reaches the library once; its trace line shows raw=0 and
    // aggregate=0.
    EXPECT_TRUE(channel.pull(nullptr, nullptr));
    EXPECT_TRUE(channel.destroy());

    std::vector<std::string> want = {
        "vyx_user_channel_create type=3 channel_id_ptr=set channel_id=1 status=0",
        "vyx_user_channel_set channel=1 push_mode=0 pull_mode=1 push_interval=0 pull_enable=1 reserved=zero status=0",
    };
    append(want, groupSetUp("4", 1));
    append(want, groupSetUp("3", 1));
    want.push_back("vyx_user_channel_pull channel=1 raw=0 aggregate=0 kept=0 rejected=0 status=0");
    // released in ascending group order, whatever the order of binding
    append(want, groupRelease("3"));
    append(want, groupRelease("4"));
    want.push_back("vyx_user_channel_destroy channel=1 status=0");
    EXPECT_EQ(joinLines(sim.trace()), joinLines(want));

    // The notices follow the library calls: L2 is unbound before L3 because groups are released by
    // ascending number.
    std::vector<vyx::test::LogEntry> notices = {
        {LOG_NOTICE, "Created channel edge"},
        {LOG_NOTICE, "Drop group reason L3 bound to channel edge"},
        {LOG_NOTICE, "Drop group reason L2 bound to channel edge"},
        {LOG_NOTICE, "Drop group reason L2 unbound from channel edge"},
        {LOG_NOTICE, "Drop group reason L3 unbound from channel edge"},
        {LOG_NOTICE, "Destroyed channel edge"},
    };
    EXPECT_EQ(log.entries(), notices) << log.dump();
    // destroy already released id 1, so clearing made keeps TearDown from destroying it a second
    // time.
    made.clear();
}

TEST_F(ChannelTest, RepeatedAndMissingGroupsAndDestroyWithoutGroups)
{
    auto channel = this->channel("rep");
    ASSERT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_ACL_E));
    vyx::test::LogCapture log;
    // The trace is cleared after the ACL bind, so only the calls made by the steps below show.
    sim.clearTrace();

    // Binding a group that is already bound returns true without any library call and without any
    // log line.
    EXPECT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_ACL_E)) << "already bound";
    EXPECT_TRUE(sim.trace().empty()) << joinLines(sim.trace());
    EXPECT_TRUE(log.entries().empty()) << log.dump();

    // Removing a group that was never bound also returns true and calls nothing, but logs a
    // warning.
    EXPECT_TRUE(channel->deleteDropGroupReason(VYX_DROP_REASON_GROUP_TUNNEL_E)) << "never bound";
    EXPECT_TRUE(sim.trace().empty()) << joinLines(sim.trace());
    EXPECT_TRUE(log.contains(LOG_WARNING, "Tried to remove drop group TUNNEL which is not bound to channel rep"))
        << log.dump();

    ASSERT_TRUE(channel->deleteDropGroupReason(VYX_DROP_REASON_GROUP_ACL_E));
    sim.clearTrace();
    log.clear();
    // With no group left, destroy makes only the channel destroy call.
    EXPECT_TRUE(channel->destroy());
    EXPECT_EQ(joinLines(sim.trace()), "vyx_user_channel_destroy channel=1 status=0\n");
    EXPECT_EQ(log.entries(), (std::vector<vyx::test::LogEntry>{{LOG_NOTICE, "Destroyed channel rep"}})) << log.dump();
    // The channel is gone from the library, so TearDown must not destroy its id.
    made.clear();
}

// Neither channel calls the library when its object goes out of scope; the kept channel's id stays
// in made, so TearDown releases it together with its L2 group.
TEST_F(ChannelTest, DeletedWithoutDestroyCallsNothing)
{
    {
        ProbeChannel channel("gone", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    }
    {
        auto channel = this->channel("kept");
        ASSERT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_L2_E));
        sim.clearTrace();
    }
    EXPECT_TRUE(sim.trace().empty()) << joinLines(sim.trace());
}

TEST_F(ChannelTest, ToJsonDescribesTheChannel)
{
    ProbeChannel fresh("fresh", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
    Json::Value desc = fresh.toJSON();
    EXPECT_TRUE(desc["drop_category_list"].isNull());
    // Before create the id is the all-ones 32-bit value.
    EXPECT_EQ(desc["id"].asUInt(), 4294967295u);
    EXPECT_TRUE(desc["polling_interval"].isInt());
    // polling_interval carries the channel type's enumerator value: 3 here and 2 for the
    // aggregate-only type below.
    EXPECT_EQ(desc["polling_interval"].asInt(), 3);
    EXPECT_EQ(desc["type"].asString(), "VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E");
    // The member names come back in sorted order, and there are exactly these four.
    EXPECT_EQ(desc.getMemberNames(),
              (std::vector<std::string>{"drop_category_list", "id", "polling_interval", "type"}));

    ProbeChannel other("other", VYX_USER_CHANNEL_AGGREGATE_E);
    EXPECT_EQ(other.toJSON()["polling_interval"].asInt(), 2) << "the type number, not a time";
    EXPECT_EQ(other.toJSON()["type"].asString(), "VYX_USER_CHANNEL_AGGREGATE_E");

    auto bound = channel("bound");
    ASSERT_TRUE(bound->setDropGroupReason(VYX_DROP_REASON_GROUP_L3_E));
    ASSERT_TRUE(bound->setDropGroupReason(VYX_DROP_REASON_GROUP_BUFFER_E));
    desc = bound->toJSON();
    EXPECT_EQ(desc["id"].asUInt(), bound->id());
    ASSERT_TRUE(desc["drop_category_list"].isArray());
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    // L3 was bound first, yet BUFFER is listed first, so the list follows the order of the group
    // set; empty indentation gives compact output with no spaces.
    EXPECT_EQ(Json::writeString(writer, desc["drop_category_list"]), R"(["BUFFER","L3"])");
}

struct FailureCase {
    const char* why;
    // The library function the fail file makes fail; the test also looks for it in the trace.
    const char* function;
    // runs the operation on a channel prepared up to it; returns its result
    std::function<bool(ProbeChannel&)> run;
    const char* message;  // the ERR line, with "%d" for the injected status
    // Checks the channel's state after the failure; null when there is nothing to check.
    std::function<void(ProbeChannel&)> check;
};

TEST_F(ChannelTest, EveryLibraryFailureIsLoggedAndReported)
{
    // Binding calls init, bind and enable only, so a failure injected into a release call cannot
    // hit this step.
    const auto bindL2 = [](ProbeChannel& c) { return c.setDropGroupReason(VYX_DROP_REASON_GROUP_L2_E); };
    // Binds first, so the injected failure falls on the removal alone.
    const auto unbindL2 = [](ProbeChannel& c) {
        EXPECT_TRUE(c.setDropGroupReason(VYX_DROP_REASON_GROUP_L2_E));
        return c.deleteDropGroupReason(VYX_DROP_REASON_GROUP_L2_E);
    };
    // A failed bind must leave L2 out of the channel's group set.
    const auto notBound = [](ProbeChannel& c) { EXPECT_EQ(c.groups().count(VYX_DROP_REASON_GROUP_L2_E), 0u); };
    // A failed removal must leave L2 in the set, so that a later destroy still tries to release
    // it.
    const auto stillBound = [](ProbeChannel& c) { EXPECT_EQ(c.groups().count(VYX_DROP_REASON_GROUP_L2_E), 1u); };
    std::vector<FailureCase> cases = {
        {"create fails: no channel, no time stamp", "vyx_user_channel_create",
         [](ProbeChannel& c) { return c.create(); }, "Failed to create channel chan, status %d",
         [](ProbeChannel& c) {
             // A failed create leaves the id at the all-ones value and the poll time at zero.
             EXPECT_EQ(c.id(), 0xFFFFFFFFu);
             EXPECT_TRUE(sameTime(c.getLastTimePoll(), timespec{0, 0}));
         }},
        {"pulling mode fails: the channel stays created, no time stamp", "vyx_user_channel_set",
         [](ProbeChannel& c) { return c.create(); }, "Failed to set pulling mode on channel chan, status %d",
         [](ProbeChannel& c) {
             // Setting the pulling mode fails after the library has already created the channel,
             // so the id is 1 but create still returns false and sets no poll time.
             EXPECT_EQ(c.id(), 1u);
             EXPECT_TRUE(sameTime(c.getLastTimePoll(), timespec{0, 0}));
         }},
        {"group init fails", "vyx_drop_reason_group_init", bindL2,
         "Failed to initialize drop reason group L2 for channel chan, status %d", notBound},
        {"group bind fails", "vyx_drop_reason_group_bind", bindL2,
         "Failed to bind drop reason group L2 for channel chan, status %d", notBound},
        {"group enable fails", "vyx_drop_reason_group_enable", bindL2,
         "Failed to enable drop reason group L2 for channel chan, status %d", notBound},
        {"group disable fails: the group stays", "vyx_drop_reason_group_disable", unbindL2,
         "Failed to disable drop group L2 on channel chan, status %d", stillBound},
        {"group unbind fails", "vyx_drop_reason_group_unbind", unbindL2,
         "Failed to unbind drop group L2 on channel chan, status %d", stillBound},
        {"group deinit fails", "vyx_drop_reason_group_deinit", unbindL2,
         "Failed to de-initialize drop group L2 on channel chan, status %d", stillBound},
        {"destroy fails", "vyx_user_channel_destroy", [](ProbeChannel& c) { return c.destroy(); },
         "Failed to destroy channel chan, status %d", nullptr},
        {"pull fails: the last poll time stays", "vyx_user_channel_pull",
         [](ProbeChannel& c) {
             timespec before = c.getLastTimePoll();
             bool ok = c.pull([](const VyxRawEvent&) {}, nullptr);
             EXPECT_TRUE(sameTime(c.getLastTimePoll(), before));
             return ok;
         },
         "Failed to pull channel chan, status %d", nullptr},
    };
    // Incremented before each case, so the cases inject 6, 7, 8 and so on, and the status found in
    // the trace belongs to the current case alone.
    int status = 5;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(std::string(c.why) + " (" + c.function + ")");
        // A fresh library per case gives the channel id 1 again and drops any group an earlier
        // case left bound.
        stopLibrary();
        startLibrary();
        ++status;
        ProbeChannel channel("chan", VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
        // The create and pulling-mode cases run create themselves as the operation under test.
        if (std::string(c.function) != "vyx_user_channel_create" && std::string(c.function) != "vyx_user_channel_set") {
            ASSERT_TRUE(channel.create());
        }
        // Id 1 is recorded even when create failed, so the next stopLibrary releases whatever the
        // case left.
        made.push_back(1);
        sim.failNext(c.function, status);
        vyx::test::LogCapture log;
        EXPECT_FALSE(c.run(channel));
        std::string message = c.message;
        // For example, status 6 turns "Failed to create channel chan, status %d" into "Failed to
        // create channel chan, status 6".
        message.replace(message.find("%d"), 2, std::to_string(status));
        EXPECT_TRUE(log.contains(LOG_ERR, message)) << log.dump();
        // Exactly one ERR line: the failure is logged once, and no later step logs a second error.
        int errors = 0;
        for (const auto& entry : log.entries()) {
            errors += entry.priority == LOG_ERR ? 1 : 0;
        }
        EXPECT_EQ(errors, 1) << log.dump();
        if (c.check) {
            c.check(channel);
        }
        std::string traced = joinLines(sim.trace());
        // The trailing space matches the function name as a whole word; the status must end a
        // trace line.
        EXPECT_NE(traced.find(std::string(c.function) + " "), std::string::npos) << traced;
        EXPECT_NE(traced.find(" status=" + std::to_string(status) + "\n"), std::string::npos) << traced;
    }
}

TEST_F(ChannelTest, DestroyReleasesEveryGroupEvenAfterAFailure)
{
    auto channel = this->channel("two");
    ASSERT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_L2_E));
    ASSERT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_L3_E));
    sim.clearTrace();
    // Groups are released in ascending order, so the injected failure falls on L2 (group 3) and
    // not on L3.
    sim.failNext("vyx_drop_reason_group_disable", 11);
    vyx::test::LogCapture log;

    EXPECT_FALSE(channel->destroy());

    // The trace marks the failed call with injected=1; L2 then skips unbind and deinit, while L3
    // goes through all three release steps.
    std::vector<std::string> want = {"vyx_drop_reason_group_disable group=3 params=null injected=1 status=11"};
    append(want, groupRelease("4"));
    // the library refuses: L2 is still bound
    want.push_back("vyx_user_channel_destroy channel=1 status=9");
    EXPECT_EQ(joinLines(sim.trace()), joinLines(want));
    // Only the group whose release failed stays in the set; L3 is removed.
    EXPECT_EQ(channel->groups(), std::set<vyx_drop_reason_group>{VYX_DROP_REASON_GROUP_L2_E});
    EXPECT_TRUE(log.contains(LOG_ERR, "Failed to disable drop group L2 on channel two, status 11")) << log.dump();
    EXPECT_TRUE(log.contains(LOG_ERR, "Failed to destroy channel two, status 9")) << log.dump();
    // made is kept, so TearDown still destroys id 1 and releases the L2 group.
    EXPECT_FALSE(log.contains(LOG_NOTICE, "Destroyed channel two")) << log.dump();
}

TEST_F(ChannelTest, DestroyFalseWithoutNoticeWhenOnlyAGroupFailed)
{
    auto channel = this->channel("one");
    ASSERT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_L2_E));
    // deinit fails after unbind succeeded, so the channel itself can go
    sim.failNext("vyx_drop_reason_group_deinit", 7);
    vyx::test::LogCapture log;
    EXPECT_FALSE(channel->destroy());
    // The channel destroy is still made, and made last, after the failed group step.
    EXPECT_EQ(sim.calls().back(), "vyx_user_channel_destroy");
    EXPECT_NE(joinLines(sim.trace()).find("vyx_user_channel_destroy channel=1 status=0"), std::string::npos);
    EXPECT_FALSE(log.contains(LOG_NOTICE, "Destroyed channel one")) << log.dump();
    // The library did destroy the channel, so TearDown must not destroy it again.
    made.clear();
}

// One raw and one aggregate drop of every packet group, with figures that tell the groups'
// record layouts apart.
const char* const kFeed =
    R"({"group":"BUFFER","packet":"0011","ingress_port":10,"egress_port":20,"tc":3,"tc_valid":1,"occupancy":65535,"latency":506,"timestamp":{"sec":100,"nsec":1},"reason":{"id":506,"description":"Tail drop","severity":3,"action":"Check the queue"}})"
    "\n"
    R"({"group":"ACL","packet":"aabbcc","ingress_port":11,"acl_value":77,"acl_table":"DATAACL","acl_rule":null,"timestamp":{"sec":101,"nsec":2},"reason":{"id":601,"description":null,"severity":1,"action":null}})"
    "\n"
    R"({"group":"L2","ingress_port":13,"timestamp":{"sec":103,"nsec":4},"reason":{"id":301,"description":"VLAN","severity":2,"action":"x"}})"
    "\n"
    R"({"group":"L3","packet":"45","ingress_port":14,"timestamp":{"sec":104,"nsec":5},"reason":{"id":401,"description":"TTL","severity":2,"action":"y"}})"
    "\n"
    R"({"group":"TUNNEL","packet":"01","ingress_port":15,"timestamp":{"sec":105,"nsec":6},"reason":{"id":501,"description":"Decap","severity":1,"action":"z"}})"
    "\n"
    R"({"group":"BUFFER","kind":"aggregate","port":20,"src_ip":"10.0.0.1","dst_ip":"10.0.0.2","ip_proto":6,"src_port":1,"dst_port":2,"vlan":5,"ethertype":2048,"smac":"00:00:00:00:00:01","dmac":"00:00:00:00:00:02","count":9,"tc_valid":1,"tc":4,"tc_watermark":8,"latency_watermark":12,"reason":{"id":507,"description":"Buf","severity":3,"action":"b"}})"
    "\n"
    R"({"group":"ACL","kind":"aggregate","port":21,"count":8,"acl_value":5,"acl_table":null,"acl_rule":"R1","reason":{"id":602,"description":"Deny","severity":1,"action":null}})"
    "\n"
    R"({"group":"L2","kind":"aggregate","port":23,"no_ip":1,"count":6,"reason":{"id":302,"description":"d","severity":2,"action":"a"}})"
    "\n"
    R"({"group":"L3","kind":"aggregate","port":24,"count":5,"reason":{"id":402,"description":"d","severity":2,"action":"a"}})"
    "\n"
    R"({"group":"TUNNEL","kind":"aggregate","port":25,"count":4,"reason":{"id":502,"description":"d","severity":2,"action":"a"}})"
    "\n";

TEST_F(ChannelTest, PullHandsEveryGroupsRecordsToTheSinks)
{
    auto channel = this->channel("all");
    // Binds every packet group and leaves out L1, so the pull adds no port rows of its own.
    for (auto g : {VYX_DROP_REASON_GROUP_BUFFER_E, VYX_DROP_REASON_GROUP_ACL_E, VYX_DROP_REASON_GROUP_L2_E,
                   VYX_DROP_REASON_GROUP_L3_E, VYX_DROP_REASON_GROUP_TUNNEL_E}) {
        ASSERT_TRUE(channel->setDropGroupReason(g));
    }
    sim.write("drops.jsonl", kFeed);
    std::vector<VyxRawEvent> raws;
    std::vector<VyxAggregatedEvent> aggs;
    // the library's texts are valid only inside the sink
    std::vector<std::string> rawTexts;
    std::vector<std::string> aggTexts;
    timespec before = channel->getLastTimePoll();
    ASSERT_TRUE(channel->pull(
        [&](const VyxRawEvent& e) {
            // The static raw callback is in place while the library hands records to the sink.
            EXPECT_TRUE(Callback::rawCallback) << "installed during the pull";
            raws.push_back(e);
            rawTexts.push_back(e.reason.description ? e.reason.description : "null");
        },
        [&](const VyxAggregatedEvent& e) {
            aggs.push_back(e);
            aggTexts.push_back(e.srcIp ? e.srcIp : "null");
        }));
    EXPECT_FALSE(Callback::rawCallback);
    EXPECT_FALSE(Callback::aggCallback);
    timespec after = channel->getLastTimePoll();
    // The poll time after a successful pull is never earlier than before it.
    EXPECT_TRUE(after.tv_sec > before.tv_sec || (after.tv_sec == before.tv_sec && after.tv_nsec >= before.tv_nsec));

    ASSERT_EQ(raws.size(), 5u);
    ASSERT_EQ(aggs.size(), 5u);
    // groups arrive in ascending order
    EXPECT_EQ(raws[0].dropGroup, VYX_DROP_REASON_GROUP_BUFFER_E);
    // The hex text "0011" in the feed becomes the two bytes 0x00 and 0x11.
    EXPECT_EQ(raws[0].packet, (std::vector<uint8_t>{0x00, 0x11}));
    EXPECT_EQ(raws[0].ingressPort, 10u);
    EXPECT_EQ(raws[0].egressPort, 20u);
    EXPECT_EQ(raws[0].tc, 3);
    EXPECT_EQ(raws[0].tcValid, 1);
    EXPECT_EQ(raws[0].originalOccupancy, 65535u);
    EXPECT_EQ(raws[0].originalLatency, 506u);
    EXPECT_EQ(raws[0].dropReasonId, 506u);
    EXPECT_EQ(raws[0].timestamp.tv_sec, 100);
    EXPECT_EQ(rawTexts[0], "Tail drop");

    EXPECT_EQ(raws[1].dropGroup, VYX_DROP_REASON_GROUP_ACL_E);
    EXPECT_EQ(raws[1].packet, (std::vector<uint8_t>{0xaa, 0xbb, 0xcc}));
    EXPECT_EQ(raws[1].aclRecordValue, 77u);
    EXPECT_EQ(raws[1].aclTableName, "DATAACL");
    // A null acl_rule in the feed reaches the event as the text "N/A".
    EXPECT_EQ(raws[1].aclRule, "N/A");
    EXPECT_EQ(raws[1].reason.id, 601u);
    // A null description stays a null pointer, which the sink recorded as "null".
    EXPECT_EQ(rawTexts[1], "null");

    const vyx_drop_reason_group packetGroups[] = {VYX_DROP_REASON_GROUP_L2_E, VYX_DROP_REASON_GROUP_L3_E,
                                                  VYX_DROP_REASON_GROUP_TUNNEL_E};
    // Indices 2 to 4 are L2, L3 and TUNNEL, fed with ports 13 to 15 (11 + i), seconds 103 to 105
    // (101 + i) and nanoseconds 4 to 6 (2 + i); none of them carries an egress port or a traffic
    // class, so both stay zero.
    for (size_t i = 2; i < 5; ++i) {
        SCOPED_TRACE("raw " + std::to_string(i));
        EXPECT_EQ(raws[i].dropGroup, packetGroups[i - 2]);
        EXPECT_EQ(raws[i].ingressPort, 11 + i);
        EXPECT_EQ(raws[i].timestamp.tv_sec, static_cast<time_t>(101 + i));
        EXPECT_EQ(raws[i].timestamp.tv_nsec, static_cast<long>(2 + i));
        EXPECT_EQ(raws[i].egressPort, 0u);
        EXPECT_EQ(raws[i].tcValid, 0);
    }
    // The L2 line has no packet field, so its packet stays empty.
    EXPECT_TRUE(raws[2].packet.empty());
    EXPECT_EQ(raws[3].packet, std::vector<uint8_t>{0x45});

    EXPECT_EQ(aggs[0].type, AggEventType::PACKET);
    EXPECT_EQ(aggs[0].port, 20u);
    EXPECT_EQ(aggs[0].count, 9u);
    EXPECT_EQ(aggs[0].ipProto, 6);
    EXPECT_EQ(aggs[0].vlan, 5);
    EXPECT_EQ(aggs[0].ethType, 0x0800);
    EXPECT_EQ(aggs[0].smac[5], 1);
    EXPECT_EQ(aggs[0].dmac[5], 2);
    EXPECT_EQ(aggs[0].tc, 4);
    EXPECT_EQ(aggs[0].tcWatermark, 8u);
    EXPECT_EQ(aggs[0].latencyWatermark, 12u);
    // The BUFFER aggregate line has neither figure, so both values are set by the channel and do
    // not come from the feed.
    EXPECT_EQ(aggs[0].originalOccupancy, 65535u);
    EXPECT_EQ(aggs[0].originalLatency, 16777215u);
    // eventKind is 1 for the BUFFER aggregate and 0 for every other group, as the loop below
    // checks.
    EXPECT_EQ(aggs[0].eventKind, 1u);
    EXPECT_EQ(aggs[0].dropReasonId, 507u);
    EXPECT_EQ(aggTexts[0], "10.0.0.1");
    EXPECT_EQ(aggTexts[1], "null");

    EXPECT_EQ(aggs[1].port, 21u);
    EXPECT_EQ(aggs[1].count, 8u);
    // A null acl_table becomes "N/A", just like a null acl_rule in the raw record.
    EXPECT_EQ(aggs[1].aclTableName, "N/A");
    EXPECT_EQ(aggs[1].aclRule, "R1");
    EXPECT_EQ(aggs[1].reason.id, 602u);
    EXPECT_TRUE(aggs[2].noIpInfo);
    for (size_t i = 2; i < 5; ++i) {
        SCOPED_TRACE("aggregate " + std::to_string(i));
        // Indices 2 to 4 were fed with ports 23 to 25 (21 + i) and counts 6 to 4 (8 - i).
        EXPECT_EQ(aggs[i].port, 21 + i);
        EXPECT_EQ(aggs[i].count, 8 - i);
        EXPECT_EQ(aggs[i].eventKind, 0u);
    }
    // Every line of the feed was taken by the library.
    EXPECT_EQ(sim.pending(), "");
}

// One line per event: which callback built it and the figures its group's records carry.
std::string describe(const VyxRawEvent& e)
{
    // Prints exactly the fields that tell the record layouts apart, so a record decoded with the
    // wrong group's layout gives a different line.
    return "raw " + dropGroupToString(e.dropGroup) + " port " + std::to_string(e.ingressPort) + " egress " +
           std::to_string(e.egressPort) + " table " + e.aclTableName;
}

std::string describe(const VyxAggregatedEvent& e)
{
    // The L1 aggregate is the only one that fills stateChangeCount; the packet groups fill count,
    // rule and watermark.
    return std::string("aggregate ") + (e.type == AggEventType::L1 ? "L1" : "PACKET") + " port " +
           std::to_string(e.port) + " count " + std::to_string(e.count) + " rule " + e.aclRule + " watermark " +
           std::to_string(e.tcWatermark) + " changes " + std::to_string(e.stateChangeCount);
}

TEST_F(ChannelTest, EveryGroupsRecordsReachTheCallbacksOfTheirOwnType)
{
    struct Row {
        const char* why;
        const char* line;
        const char* event;
    };
    // Ports tell the records apart: raw 10 + group, aggregate 20 + group. The library hands them
    // over by group, raw before aggregate.
    const std::vector<Row> rows = {
        {"BUFFER raw: egress port at 16", R"({"group":"BUFFER","ingress_port":10,"egress_port":30})",
         "raw BUFFER port 10 egress 30 table "},
        {"BUFFER aggregate: watermark in its 64-byte data",
         R"({"group":"BUFFER","kind":"aggregate","port":20,"count":1,"tc_watermark":7})",
         "aggregate PACKET port 20 count 1 rule  watermark 7 changes 0"},
        {"ACL raw: table name at 32", R"({"group":"ACL","ingress_port":11,"acl_table":"T1"})",
         "raw ACL port 11 egress 0 table T1"},
        {"ACL aggregate: rule in its 128-byte key", R"({"group":"ACL","kind":"aggregate","port":21,"count":2,"acl_rule":"R1"})",
         "aggregate PACKET port 21 count 2 rule R1 watermark 0 changes 0"},
        {"L1 raw: port at 0", R"({"group":"L1","ingress_port":12})", "raw L1 port 12 egress 0 table "},
        {"L1 aggregate: 4-byte key, 200-byte data", R"({"group":"L1","kind":"aggregate","port":22,"state_changes":5})",
         "aggregate L1 port 22 count 0 rule  watermark 0 changes 5"},
        {"L2 raw", R"({"group":"L2","ingress_port":13})", "raw L2 port 13 egress 0 table "},
        {"L2 aggregate", R"({"group":"L2","kind":"aggregate","port":23,"count":3})",
         "aggregate PACKET port 23 count 3 rule  watermark 0 changes 0"},
        {"L3 raw", R"({"group":"L3","ingress_port":14})", "raw L3 port 14 egress 0 table "},
        {"L3 aggregate", R"({"group":"L3","kind":"aggregate","port":24,"count":4})",
         "aggregate PACKET port 24 count 4 rule  watermark 0 changes 0"},
        {"TUNNEL raw", R"({"group":"TUNNEL","ingress_port":15})", "raw TUNNEL port 15 egress 0 table "},
        {"TUNNEL aggregate", R"({"group":"TUNNEL","kind":"aggregate","port":25,"count":5})",
         "aggregate PACKET port 25 count 5 rule  watermark 0 changes 0"},
    };
    auto channel = this->channel("every");
    // Binds every group, L1 included, so each group's records can reach the callbacks.
    for (int g = 0; g < VYX_DROP_REASON_GROUP_COUNT; ++g) {
        ASSERT_TRUE(channel->setDropGroupReason(static_cast<vyx_drop_reason_group>(g)));
    }
    // fed in reverse, so that the order seen is the library's and not the feed's
    std::string feed;
    // The feed is reversed, so matching rows in table order proves the library's grouping and not
    // the file order.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        feed += std::string(row->line) + "\n";
    }
    sim.write("drops.jsonl", feed);
    std::vector<std::string> seen;
    // vyxPull is called directly, without pull installing the callbacks, so the test sets them
    // itself.
    Callback::rawCallback = [&seen](const VyxRawEvent& e) { seen.push_back(describe(e)); };
    Callback::aggCallback = [&seen](const VyxAggregatedEvent& e) { seen.push_back(describe(e)); };
    // the library step alone: a pull of a channel with the L1 group would add the daemon's own rows
    const bool pulled = channel->vyxPull(nullptr, nullptr);
    // Cleared before the ASSERT below, which would otherwise return with the callbacks still set
    // and fail TearDown's checks.
    Callback::rawCallback = nullptr;
    Callback::aggCallback = nullptr;
    ASSERT_TRUE(pulled);
    ASSERT_EQ(seen.size(), rows.size()) << joinLines(seen);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The expected line also holds the callback type, so a record passed to the wrong callback
        // fails here.
        EXPECT_EQ(seen[i], rows[i].event) << rows[i].why << "\nfed: " << rows[i].line;
    }
    EXPECT_EQ(sim.pending(), "") << "every line was delivered";
}

TEST_F(ChannelTest, PullWithoutSinksStillDrainsTheLibrary)
{
    auto channel = this->channel("quiet");
    ASSERT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_L3_E));
    sim.write("drops.jsonl", kFeed);
    sim.clearTrace();
    EXPECT_TRUE(channel->pull(nullptr, nullptr));
    EXPECT_EQ(joinLines(sim.trace()), "vyx_user_channel_pull channel=1 raw=1 aggregate=1 kept=8 rejected=0 status=0\n");
    EXPECT_EQ(sim.pending().find("\"L3\""), std::string::npos) << "the L3 drops were taken";
}

TEST_F(ChannelTest, ThrowingSinkReachesTheCallerAfterTheLibraryReturned)
{
    auto channel = this->channel("boom");
    ASSERT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_BUFFER_E));
    ASSERT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_L2_E));
    // two BUFFER raw drops, then L2's
    sim.write("drops.jsonl", std::string(kFeed).substr(0, std::string(kFeed).find('\n') + 1) + kFeed);
    sim.clearTrace();
    timespec before = channel->getLastTimePoll();
    int rawCalls = 0;
    int aggCalls = 0;
    try {
        channel->pull(
            [&](const VyxRawEvent& e) {
                ++rawCalls;
                if (e.dropGroup == VYX_DROP_REASON_GROUP_BUFFER_E) {
                    throw std::runtime_error("sink failed");
                }
            },
            [&](const VyxAggregatedEvent&) { ++aggCalls; });
        // Reached only when pull returns instead of throwing.
        ADD_FAILURE() << "the sink's exception did not reach the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "sink failed");
        // The callbacks are already empty when the exception reaches this handler.
        EXPECT_FALSE(Callback::rawCallback) << "sinks are emptied before the exception arrives";
        EXPECT_FALSE(Callback::aggCallback);
    }
    // the library ran to its end: the throwing call stopped, later calls went on
    EXPECT_EQ(sim.calls(), std::vector<std::string>{"vyx_user_channel_pull"});
    // The second BUFFER raw drop never reached the sink after the first one threw.
    EXPECT_EQ(rawCalls, 2) << "one BUFFER drop, then the L2 drop";
    // Both aggregate records, BUFFER's and L2's, still reached the aggregated sink after the raw
    // sink threw.
    EXPECT_EQ(aggCalls, 2);
    // A pull that ends in an exception leaves the poll time unchanged.
    EXPECT_TRUE(sameTime(channel->getLastTimePoll(), before));

    // the next pull starts clean
    EXPECT_TRUE(channel->pull([](const VyxRawEvent&) {}, nullptr));
    // The exception held from the failed pull was cleared and is not thrown again.
    EXPECT_FALSE(Callback::pendingException);
}

TEST_F(ChannelTest, CountsTheRecordsTheLibraryTookOutForTheSinks)
{
    auto channel = this->channel("count");
    ASSERT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_BUFFER_E));
    ASSERT_TRUE(channel->setDropGroupReason(VYX_DROP_REASON_GROUP_L2_E));
    // a raw and an aggregate drop of each of the two groups
    std::string feed;
    // Keeps only the four BUFFER and L2 lines of kFeed, one raw and one aggregate for each group.
    std::istringstream lines(kFeed);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(R"("group":"BUFFER")") != std::string::npos || line.find(R"("group":"L2")") != std::string::npos) {
            feed += line + "\n";
        }
    }
    struct Row {
        const char* reason;
        bool rawSink;
        bool aggSink;
        bool outOfMemory;  // the first sink call throws std::bad_alloc
        const char* fail;  // the library's fail file
        // The value getLastPullRecordCount must return after the row's pull.
        uint64_t count;
        // Whether the library must have taken every line of the feed.
        bool drained;
    };
    const std::vector<Row> rows = {
        {"both sinks take all four", true, true, false, "", 4, true},
        {"records for an empty sink are discarded by design, not counted", true, false, false, "", 2, true},
        {"no sink at all", false, false, false, "", 0, true},
        {"a sink out of memory: every record handed over counts, the library took them all", true, true, true, "",
         4, true},
        {"a failed library pull keeps its records", true, true, false, "vyx_user_channel_pull 1 1\n", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // Each row starts from the same four lines, whatever the row before it left.
        sim.clearDrops();
        sim.write("drops.jsonl", feed);
        sim.write("fail", row.fail);
        bool first = true;
        // Throws only on the first sink call, so every later call goes through.
        auto fails = [&] {
            if (row.outOfMemory && first) {
                first = false;
                throw std::bad_alloc();
            }
        };
        std::function<void(const VyxRawEvent&)> raw;
        std::function<void(const VyxAggregatedEvent&)> agg;
        if (row.rawSink) {
            raw = [&](const VyxRawEvent&) { fails(); };
        }
        if (row.aggSink) {
            agg = [&](const VyxAggregatedEvent&) { fails(); };
        }
        // A sink that runs out of memory makes pull throw std::bad_alloc instead of returning a
        // result.
        if (row.outOfMemory) {
            EXPECT_THROW(channel->pull(raw, agg), std::bad_alloc);
        } else {
            // The pull succeeds only for rows without a fail text.
            EXPECT_EQ(channel->pull(raw, agg), *row.fail == '\0');
        }
        EXPECT_EQ(channel->getLastPullRecordCount(), row.count);
        // A row whose pull failed must find the four lines still waiting.
        EXPECT_EQ(sim.pending(), row.drained ? "" : feed);
    }
}

// Copying a sink in may fail (out of memory); the sink copied before it must not stay.
struct FailingCopySink {
    // Shared by every copy, so the test can make the next copy throw after agg is built.
    static inline bool fail = false;
    FailingCopySink() = default;
    FailingCopySink(const FailingCopySink&)
    {
        if (fail) {
            throw std::bad_alloc();
        }
    }
    void operator()(const VyxAggregatedEvent&) const {}
};

TEST_F(ChannelTest, SinkThatCannotBeInstalledLeavesNoSinkBehind)
{
    auto channel = this->channel("copy");
    sim.clearTrace();
    // Built before fail is set, so this copy succeeds and only pull's own copy throws.
    const std::function<void(const VyxAggregatedEvent&)> agg = FailingCopySink{};
    FailingCopySink::fail = true;
    EXPECT_THROW(channel->pull([](const VyxRawEvent&) {}, agg), std::bad_alloc);
    FailingCopySink::fail = false;
    EXPECT_FALSE(Callback::rawCallback);
    EXPECT_FALSE(Callback::aggCallback);
    // The copy fails before the library is called, so the trace stays empty.
    EXPECT_TRUE(sim.trace().empty()) << joinLines(sim.trace());
}

}  // namespace
