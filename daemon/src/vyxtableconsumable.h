#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <swss/dbconnector.h>
#include <swss/selectable.h>
#include <swss/selectableevent.h>
#include <swss/subscriberstatetable.h>
#include <swss/table.h>

// A source of table entries that the main loop waits on; when it is ready its handler drains
// it through the swss::TableEntryPoppable part.
class VyxTableConsumable : public swss::Selectable, public swss::TableEntryPoppable {
public:
    VyxTableConsumable(int pri = 0) : swss::Selectable(pri) {}
    ~VyxTableConsumable() override = default;
};

// The in-memory settings table: one fixed entry "global" with "mode" = "debug",
// "nice_level" = "1" and "pci_bandwidth" = "50", in that order. It offers nothing to pop and its
// event is never notified, so in a swss::Select it never becomes ready.
class CLTable : public VyxTableConsumable, public swss::TableEntryEnumerable {
public:
    CLTable();
    ~CLTable() override;

    int getFd() override;
    uint64_t readData() override;

    // Both leave their argument as it was.
    void pop(swss::KeyOpFieldsValuesTuple& kco, const std::string& prefix = EMPTY_PREFIX) override;
    void pops(std::deque<swss::KeyOpFieldsValuesTuple>& vkco, const std::string& prefix = EMPTY_PREFIX) override;

    // Appends the key's pairs after what values holds; false (values unchanged) for other keys.
    bool get(const std::string& key, std::vector<swss::FieldValueTuple>& values) override;
    // Appends the keys in ascending order after what keys holds.
    void getKeys(std::vector<std::string>& keys) override;
    // Whether the key exists; the field is not looked at and value is left unchanged.
    bool hget(const std::string& key, const std::string& field, std::string& value) override;

private:
    std::map<std::string, std::vector<swss::FieldValueTuple>> content;
    swss::SelectableEvent selectableEvent;
};

// A swss::Table without a database: it holds nothing and never reaches one.
class VyxCLTable : public swss::Table {
public:
    VyxCLTable();
    ~VyxCLTable() override;
};

// Follows one table of a database through swss::SubscriberStateTable (pop batch 128). It is
// ready whenever received entries wait to be popped.
//
// Feeding one (in-process database of the swss layer): every write through a swss::Table on
// the same database and table name reaches it as the key's new state, e.g.
//     swss::DBConnector db("CONFIG_DB", 0);
//     SonicTableConsumable source(&db, "VYX_QUEUE_BUFFER_THRESHOLD");
//     swss::Table feed(&db, "VYX_QUEUE_BUFFER_THRESHOLD");
//     feed.set("Ethernet0|3", {{"threshold_value", "20"}});   // source pops ("Ethernet0|3", "SET", ...)
//     feed.del("Ethernet0|3");                                  // source pops ("Ethernet0|3", "DEL", {})
// Keys already in the table when the source is built arrive as SET entries at once.
class SonicTableConsumable : public VyxTableConsumable {
public:
    SonicTableConsumable(swss::DBConnector* db, const std::string& tableName);
    ~SonicTableConsumable() override;

    int getFd() override;
    uint64_t readData() override;
    bool hasData() override;
    bool hasCachedData() override;
    bool initializedWithData() override;

    void pop(swss::KeyOpFieldsValuesTuple& kco, const std::string& prefix = EMPTY_PREFIX) override;
    void pops(std::deque<swss::KeyOpFieldsValuesTuple>& vkco, const std::string& prefix = EMPTY_PREFIX) override;

private:
    swss::SubscriberStateTable subscriberTable;
};
