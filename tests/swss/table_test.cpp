/*
 * Checks Table and SubscriberStateTable against a database reached through DBConnector. A Table
 * writes and reads hashes by key, keeps fields in the order they were first written, and sees data
 * written through another connector to the same database. A null connector turns every Table call
 * into a no-op. A SubscriberStateTable added to a Select becomes ready when keys change or already
 * exist, and it pops each change as the key's complete new state: SET with all fields, or DEL once
 * the key is gone. Each test deletes the keys it wrote, because the data outlives the objects that
 * wrote it.
 */
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <swss/dbconnector.h>
#include <swss/schema.h>
#include <swss/select.h>
#include <swss/subscriberstatetable.h>
#include <swss/table.h>

namespace {

using Entry = swss::KeyOpFieldsValuesTuple;
using Fields = std::vector<swss::FieldValueTuple>;

// Each pops call gives one batch; calling until a batch comes back empty collects every pending
// change in order.
std::deque<Entry> popAll(swss::SubscriberStateTable& sub)
{
    std::deque<Entry> all;
    for (;;) {
        std::deque<Entry> batch;
        sub.pops(batch);
        if (batch.empty()) {
            return all;
        }
        all.insert(all.end(), batch.begin(), batch.end());
    }
}

// A zero-timeout poll: true only if sub is ready right now and is the object handed out.
bool readyIn(swss::Select& select, swss::Selectable* expected)
{
    swss::Selectable* c = nullptr;
    return select.select(&c, 0) == swss::Select::OBJECT && c == expected;
}

TEST(TableTest, WithoutDatabaseHoldsNothing)
{
    // With a null connector, writes are dropped and reads find nothing.
    swss::Table table(nullptr, "PORT");
    EXPECT_FALSE(table.hasDatabase());
    EXPECT_EQ(table.getTableName(), "");
    table.set("Ethernet0", {{"lanes", "1,2"}});
    table.hset("Ethernet0", "speed", "100000");
    Fields values{{"old", "pair"}};
    // On a miss, get clears values and getKeys empties keys, while hget leaves value as it was.
    EXPECT_FALSE(table.get("Ethernet0", values));
    EXPECT_TRUE(values.empty());
    std::string value = "unchanged";
    EXPECT_FALSE(table.hget("Ethernet0", "lanes", value));
    EXPECT_EQ(value, "unchanged");
    std::vector<std::string> keys{"stale"};
    table.getKeys(keys);
    EXPECT_TRUE(keys.empty());
    table.del("Ethernet0");
    table.hdel("Ethernet0", "lanes");
}

TEST(TableTest, StoresFieldsInWriteOrderAndSharesThemByDatabaseName)
{
    swss::DBConnector db("CONFIG_DB", 0);
    swss::Table writer(&db, "TT_PORT");
    writer.set("Ethernet8", {{"lanes", "9,10"}, {"alias", "etp3"}});
    writer.set("Ethernet0", {{"lanes", "1,2"}});
    // A second set on an existing key merges: alias is overwritten in place and mtu is appended
    // after the earlier fields.
    writer.set("Ethernet8", {{"alias", "etp2"}, {"mtu", "9100"}});
    writer.hset("Ethernet0", "speed", "100000");

    // Database 4, addressed by number, is expected to be the same store as CONFIG_DB by name, so
    // reader sees writer's keys.
    swss::DBConnector sameById(4, "localhost", 6379, 0);
    swss::Table reader(&sameById, "TT_PORT");
    Fields values;
    ASSERT_TRUE(reader.get("Ethernet8", values));
    // lanes keeps its first position, although the second set did not mention it.
    EXPECT_EQ(values, (Fields{{"lanes", "9,10"}, {"alias", "etp2"}, {"mtu", "9100"}}));
    std::string lanes;
    EXPECT_TRUE(reader.hget("Ethernet0", "lanes", lanes));
    EXPECT_EQ(lanes, "1,2");
    std::string missing = "unchanged";
    EXPECT_FALSE(reader.hget("Ethernet0", "alias", missing));
    EXPECT_EQ(missing, "unchanged");
    std::vector<std::string> keys{"stale"};
    reader.getKeys(keys);
    // Ethernet0 comes first, although Ethernet8 was written first.
    EXPECT_EQ(keys, (std::vector<std::string>{"Ethernet0", "Ethernet8"}));
    // The stored key joins the table name and the key with '|'.
    EXPECT_EQ(reader.getKeyName("Ethernet0"), "TT_PORT|Ethernet0");

    swss::DBConnector other("APPL_DB", 0);
    std::vector<std::string> otherKeys;
    swss::Table(&other, "TT_PORT").getKeys(otherKeys);
    EXPECT_TRUE(otherKeys.empty()) << "another database";

    // Removing one field leaves the rest in their order.
    writer.hdel("Ethernet8", "mtu");
    ASSERT_TRUE(reader.get("Ethernet8", values));
    EXPECT_EQ(values, (Fields{{"lanes", "9,10"}, {"alias", "etp2"}}));
    writer.del("Ethernet8");
    EXPECT_FALSE(reader.get("Ethernet8", values));
    writer.del("Ethernet0");
}

TEST(SubscriberStateTableTest, ReceivesEveryChangeAsTheKeysNewState)
{
    swss::DBConnector db("STATE_DB", 0);
    swss::SubscriberStateTable sub(&db, "TT_FEED");
    swss::Table feed(&db, "TT_FEED");
    swss::Select select;
    select.addSelectable(&sub);
    EXPECT_FALSE(readyIn(select, &sub)) << "nothing fed yet";

    feed.set("k1", {{"a", "1"}, {"b", "2"}});
    feed.hset("k1", "a", "3");
    feed.hdel("k1", "b");
    feed.hdel("k1", "a"); // the last field: the key is gone
    feed.set("k2", {{"x", "y"}});
    feed.del("k2");
    // Deleting a key or field that does not exist changes nothing, so neither gives an entry.
    feed.del("never-there");
    feed.hdel("never-there", "a");
    // A set with no fields produces no entry either, as the expected list shows.
    feed.set("k3", {});

    ASSERT_TRUE(readyIn(select, &sub));
    // Each change becomes one entry with the key's full state afterwards: after hset a=3 the entry
    // still carries b.
    const std::deque<Entry> expected{
        {"k1", SET_COMMAND, {{"a", "1"}, {"b", "2"}}},
        {"k1", SET_COMMAND, {{"a", "3"}, {"b", "2"}}},
        {"k1", SET_COMMAND, {{"a", "3"}}},
        {"k1", DEL_COMMAND, {}},
        {"k2", SET_COMMAND, {{"x", "y"}}},
        {"k2", DEL_COMMAND, {}},
    };
    EXPECT_EQ(popAll(sub), expected);
    EXPECT_FALSE(readyIn(select, &sub)) << "drained";
    // hasData is false once every change has been popped.
    EXPECT_FALSE(sub.hasData());
}

TEST(SubscriberStateTableTest, ExistingKeysArriveAtOnce)
{
    swss::DBConnector db("CONFIG_DB", 0);
    swss::Table feed(&db, "TT_INITIAL");
    feed.set("b", {{"f", "2"}});
    feed.set("a", {{"f", "1"}});
    // The subscriber is created after the keys exist, so it starts with them as initial data.
    swss::SubscriberStateTable sub(&db, "TT_INITIAL");
    EXPECT_TRUE(sub.initializedWithData());
    swss::Select select;
    select.addSelectable(&sub);
    ASSERT_TRUE(readyIn(select, &sub));
    // The initial keys come out as SET entries, a before b, although b was written first.
    EXPECT_EQ(popAll(sub), (std::deque<Entry>{{"a", SET_COMMAND, {{"f", "1"}}}, {"b", SET_COMMAND, {{"f", "2"}}}}));
    // Popping them clears the initial-data flag.
    EXPECT_FALSE(sub.initializedWithData());
    feed.del("a");
    feed.del("b");
}

TEST(SubscriberStateTableTest, PopsHonoursTheBatchSizeAndStaysReadyUntilDrained)
{
    swss::DBConnector db("APPL_DB", 0);
    // The third argument, 2, caps each pops batch, so five pending keys come out as 2, 2 and 1.
    swss::SubscriberStateTable sub(&db, "TT_BATCH", 2, 0);
    swss::Table feed(&db, "TT_BATCH");
    for (int i = 0; i < 5; ++i) {
        feed.set("k" + std::to_string(i), {{"i", std::to_string(i)}});
    }
    swss::Select select;
    select.addSelectable(&sub);
    std::vector<size_t> batches;
    // The subscriber stays ready while changes remain, so the loop ends only after all five are
    // out.
    while (readyIn(select, &sub)) {
        // The stale entry shows that pops replaces the deque's contents rather than appending to
        // them.
        std::deque<Entry> batch{{"stale", "SET", {}}};
        sub.pops(batch);
        batches.push_back(batch.size());
        ASSERT_LT(batches.size(), 10u);
    }
    EXPECT_EQ(batches, (std::vector<size_t>{2, 2, 1}));
    for (int i = 0; i < 5; ++i) {
        feed.del("k" + std::to_string(i));
    }
}

TEST(SubscriberStateTableTest, SinglePopsKeepTheOrderWithBatchPops)
{
    swss::DBConnector db("APPL_DB", 0);
    // With a batch size of 3, pop takes k0, pops takes k1 to k3 and pop takes k4: both calls draw
    // from one queue in order.
    swss::SubscriberStateTable sub(&db, "TT_SINGLE", 3, 0);
    swss::Table feed(&db, "TT_SINGLE");
    for (int i = 0; i < 5; ++i) {
        feed.set("k" + std::to_string(i), {{"i", std::to_string(i)}});
    }
    Entry one;
    sub.pop(one);
    EXPECT_EQ(kfvKey(one), "k0");
    std::deque<Entry> batch;
    sub.pops(batch);
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(kfvKey(batch.front()), "k1");
    EXPECT_EQ(kfvKey(batch.back()), "k3");
    sub.pop(one);
    EXPECT_EQ(kfvKey(one), "k4");
    EXPECT_EQ(kfvOp(one), SET_COMMAND);
    EXPECT_EQ(kfvFieldsValues(one), (Fields{{"i", "4"}}));

    // pop on an empty queue writes a default-constructed entry.
    sub.pop(one);
    EXPECT_EQ(one, Entry()) << "nothing left: an empty entry";
    for (int i = 0; i < 5; ++i) {
        feed.del("k" + std::to_string(i));
    }
}

TEST(SubscriberStateTableTest, FeedFromAnotherThreadWakesTheWait)
{
    swss::DBConnector db("APPL_DB", 0);
    swss::SubscriberStateTable sub(&db, "TT_THREAD");
    swss::Select select;
    select.addSelectable(&sub);
    std::thread feeder([&db] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A separate Table on the same connector writes from another thread, and the subscriber's
        // readiness ends the main thread's wait.
        swss::Table(&db, "TT_THREAD").set("k", {{"f", "v"}});
    });
    swss::Selectable* c = nullptr;
    // 5000 ms only bounds the wait; the write lands about 50 ms in.
    EXPECT_EQ(select.select(&c, 5000), swss::Select::OBJECT);
    EXPECT_EQ(c, &sub);
    feeder.join();
    EXPECT_EQ(popAll(sub), (std::deque<Entry>{{"k", SET_COMMAND, {{"f", "v"}}}}));
    swss::Table(&db, "TT_THREAD").del("k");
}

TEST(SubscriberStateTableTest, MayOutliveItsConnector)
{
    auto db = std::make_unique<swss::DBConnector>("APPL_DB", 0);
    auto sub = std::make_unique<swss::SubscriberStateTable>(db.get(), "TT_LIFETIME");
    // The connector goes first, and the subscriber must still be destroyable afterwards.
    db.reset();
    sub.reset();
    swss::DBConnector again("APPL_DB", 0);
    swss::Table(&again, "TT_LIFETIME").set("k", {{"f", "v"}}); // reaches no destroyed subscriber
    swss::Table(&again, "TT_LIFETIME").del("k");
}

} // namespace
