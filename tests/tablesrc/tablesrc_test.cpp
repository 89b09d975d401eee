/*
 * Checks the table sources declared in vyxtableconsumable.h. CLTable is a fixed, read-only source
 * with a single key, global, that has three fields. Its lookups append rather than replace, its
 * pops leave their arguments alone, and it never becomes ready in a Select. VyxCLTable is a Table
 * with no database that holds nothing. SonicTableConsumable wraps a database table, so keys that
 * already exist arrive at once and later changes pop in batches of at most 128.
 */
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <swss/dbconnector.h>
#include <swss/schema.h>
#include <swss/select.h>
#include <swss/table.h>

#include "vyxtableconsumable.h"

namespace {

using Entry = swss::KeyOpFieldsValuesTuple;
using Fields = std::vector<swss::FieldValueTuple>;

// The fields CLTable reports for the global key, in this order.
const Fields globalFields{{"mode", "debug"}, {"nice_level", "1"}, {"pci_bandwidth", "50"}};

TEST(CLTableTest, GetAppendsTheGlobalEntryOnly)
{
    struct Case {
        std::string reason;
        std::string key;
        Fields before;
        bool found;
        Fields after;
    };
    Fields twoAndGlobal{{"a", "1"}, {"b", "2"}};
    twoAndGlobal.insert(twoAndGlobal.end(), globalFields.begin(), globalFields.end());
    // get appends the global fields to whatever the list held and returns true only for exactly
    // "global"; any other key leaves the list as it was.
    const std::vector<Case> cases{
        {"global into an empty list", "global", {}, true, globalFields},
        {"global after two pairs: appended, not cleared", "global", {{"a", "1"}, {"b", "2"}}, true, twoAndGlobal},
        {"keys are case-sensitive", "Global", {{"a", "1"}}, false, {{"a", "1"}}},
        {"an empty key", "", {}, false, {}},
        {"a key with a trailing blank", "global ", {}, false, {}},
        {"another key", "Ethernet0", {{"x", "y"}}, false, {{"x", "y"}}},
    };
    CLTable table;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason + ": \"" + c.key + "\"");
        Fields values = c.before;
        EXPECT_EQ(table.get(c.key, values), c.found);
        EXPECT_EQ(values, c.after);
    }
}

TEST(CLTableTest, HgetAnswersWhetherTheKeyExistsAndLeavesTheValue)
{
    struct Case {
        std::string reason;
        std::string key;
        std::string field;
        bool found;
    };
    // hget returns true for the global key whatever the field, even one the key lacks, and it
    // never writes value.
    const std::vector<Case> cases{
        {"a field that exists", "global", "pci_bandwidth", true},
        {"a field that does not exist", "global", "no_such_field", true},
        {"an empty field name", "global", "", true},
        {"another key", "GLOBAL", "mode", false},
    };
    CLTable table;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason + ": " + c.key + "/" + c.field);
        std::string value = "untouched";
        EXPECT_EQ(table.hget(c.key, c.field, value), c.found);
        EXPECT_EQ(value, "untouched");
    }
}

TEST(CLTableTest, GetKeysAppendsGlobal)
{
    CLTable table;
    std::vector<std::string> keys;
    // getKeys appends "global" after any keys already in the vector.
    table.getKeys(keys);
    EXPECT_EQ(keys, std::vector<std::string>{"global"});
    keys = {"zzz", "aaa"};
    table.getKeys(keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"zzz", "aaa", "global"}));
}

TEST(CLTableTest, PopsLeaveTheirArgumentsUnchanged)
{
    // It is used through the VyxTableConsumable and TableEntryPoppable base types, so the checks
    // reach the overrides by virtual calls.
    std::unique_ptr<VyxTableConsumable> source = std::make_unique<CLTable>();
    swss::TableEntryPoppable& poppable = *source;

    Entry entry{"key", SET_COMMAND, {{"f", "v"}}};
    const Entry entryBefore = entry;
    poppable.pop(entry);
    poppable.pop(entry, "prefix");
    EXPECT_EQ(entry, entryBefore);

    std::deque<Entry> empty;
    poppable.pops(empty);
    EXPECT_TRUE(empty.empty()) << "the handlers' empty deque stays empty";
    std::deque<Entry> held{{"a", DEL_COMMAND, {}}, {"b", SET_COMMAND, {{"x", "y"}}}};
    const std::deque<Entry> heldBefore = held;
    // pops with a prefix leaves a non-empty deque unchanged as well.
    source->pops(held, "prefix");
    EXPECT_EQ(held, heldBefore);
}

TEST(CLTableTest, SixTablesAreIndependentWithEqualContentAndNeverReady)
{
    std::vector<std::unique_ptr<CLTable>> tables;
    std::set<int> fds;
    swss::Select select;
    for (int i = 0; i < 6; ++i) {
        tables.push_back(std::make_unique<CLTable>());
        CLTable& table = *tables.back();
        // Every table has priority 0 and no initial data.
        EXPECT_EQ(table.getPri(), 0);
        EXPECT_FALSE(table.initializedWithData());
        fds.insert(table.getFd());
        select.addSelectable(&table);
        Fields values;
        ASSERT_TRUE(table.get("global", values));
        EXPECT_EQ(values, globalFields) << "table " << i;
    }
    EXPECT_EQ(fds.size(), 6u) << "each table has its own event";
    for (int round = 0; round < 3; ++round) {
        swss::Selectable* c = nullptr;
        // None of the six is ever notified, so each 30 ms wait ends in TIMEOUT with c cleared.
        EXPECT_EQ(select.select(&c, 30), swss::Select::TIMEOUT) << "round " << round;
        EXPECT_EQ(c, nullptr);
    }
}

TEST(VyxCLTableTest, HasNoDatabaseAndHoldsNothing)
{
    // It is owned through a Table pointer, and reset at the end destroys it through that base
    // pointer.
    std::unique_ptr<swss::Table> owned = std::make_unique<VyxCLTable>();
    swss::Table& table = *owned;
    EXPECT_FALSE(table.hasDatabase());
    EXPECT_EQ(table.getTableName(), "");
    EXPECT_EQ(table.getTableNameSeparator(), "");

    // Writes, including one to a key containing '|', are dropped; reads through the
    // TableEntryEnumerable interface then find nothing.
    table.set("Ethernet0", {{"lanes", "0,1,2,3"}});
    table.hset("PortChannel1|Ethernet4", "status", "enabled");
    swss::TableEntryEnumerable& lookup = table;
    Fields values;
    EXPECT_FALSE(lookup.get("Ethernet0", values));
    EXPECT_TRUE(values.empty());
    std::string lanes = "none";
    EXPECT_FALSE(lookup.hget("Ethernet0", "lanes", lanes));
    EXPECT_EQ(lanes, "none");
    std::vector<std::string> keys;
    lookup.getKeys(keys);
    EXPECT_TRUE(keys.empty());
    table.del("Ethernet0");
    table.hdel("Ethernet0", "lanes");
    owned.reset();
}

TEST(SonicTableConsumableTest, BecomesReadyAndPopsWhatIsFed)
{
    swss::DBConnector db("CONFIG_DB", 0);
    swss::Table feed(&db, "TS_QUEUE_BUFFER_THRESHOLD");
    feed.set("Ethernet0|3", {{"threshold_value", "20"}});

    // The source is created after Ethernet0|3 exists, so it starts with that key as initial data.
    SonicTableConsumable source(&db, "TS_QUEUE_BUFFER_THRESHOLD");
    EXPECT_EQ(source.getPri(), 0);
    EXPECT_TRUE(source.initializedWithData()) << "the key that was already there";

    swss::Select select;
    // It is added through its VyxTableConsumable base, and Select hands back that same pointer.
    VyxTableConsumable* asSource = &source;
    select.addSelectable(asSource);
    swss::Selectable* c = nullptr;
    ASSERT_EQ(select.select(&c, 0), swss::Select::OBJECT);
    ASSERT_EQ(c, asSource);
    std::deque<Entry> entries;
    // The call goes through the TableEntryPoppable interface to check that this path delivers the
    // entries.
    static_cast<swss::TableEntryPoppable&>(source).pops(entries);
    EXPECT_EQ(entries, (std::deque<Entry>{{"Ethernet0|3", SET_COMMAND, {{"threshold_value", "20"}}}}));
    EXPECT_FALSE(source.initializedWithData());
    EXPECT_EQ(select.select(&c, 20), swss::Select::TIMEOUT) << "drained";

    // A delete and a set arrive as two entries in that order: pop takes the DEL and pops takes the
    // SET.
    feed.del("Ethernet0|3");
    feed.set("Ethernet4|1", {{"threshold_value", "35"}});
    // 1000 ms bounds the wait for the change to reach the source.
    ASSERT_EQ(select.select(&c, 1000), swss::Select::OBJECT);
    EXPECT_EQ(c, asSource);
    Entry entry;
    source.pop(entry);
    EXPECT_EQ(entry, (Entry{"Ethernet0|3", DEL_COMMAND, {}}));
    source.pops(entries);
    EXPECT_EQ(entries, (std::deque<Entry>{{"Ethernet4|1", SET_COMMAND, {{"threshold_value", "35"}}}}));
    feed.del("Ethernet4|1");
}

TEST(SonicTableConsumableTest, PopsAtMost128AndStaysReadyForTheRest)
{
    swss::DBConnector db("CONFIG_DB", 0);
    SonicTableConsumable source(&db, "TS_BATCH");
    swss::Table feed(&db, "TS_BATCH");
    // The source already exists, so all 130 keys arrive as changes rather than as initial data.
    for (int i = 0; i < 130; ++i) {
        feed.set("k" + std::to_string(i), {{"i", std::to_string(i)}});
    }
    swss::Select select;
    select.addSelectable(&source);
    std::vector<size_t> batches;
    swss::Selectable* c = nullptr;
    // Each zero-timeout select hands out the source while entries remain; 130 keys come out as 128
    // and then 2.
    while (select.select(&c, 0) == swss::Select::OBJECT) {
        ASSERT_EQ(c, &source);
        std::deque<Entry> batch;
        source.pops(batch);
        batches.push_back(batch.size());
        // Stops the loop if the source never stops being ready.
        ASSERT_LT(batches.size(), 5u);
    }
    EXPECT_EQ(batches, (std::vector<size_t>{128, 2}));
    for (int i = 0; i < 130; ++i) {
        feed.del("k" + std::to_string(i));
    }
}

} // namespace
