#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "swss/table.h"

namespace swss {

class SubscriberStateTable;

namespace detail {

// The process's database: database name -> table name -> key -> fields in the order first
// written. Every change is sent to the subscribers of its table as the key's new state.
class InMemoryDb {
public:
    static InMemoryDb& instance();

    bool get(const std::string& db, const std::string& table, const std::string& key,
             std::vector<FieldValueTuple>& values);
    std::vector<std::string> keys(const std::string& db, const std::string& table);
    void set(const std::string& db, const std::string& table, const std::string& key,
             const std::vector<FieldValueTuple>& values);
    void del(const std::string& db, const std::string& table, const std::string& key);
    void hdel(const std::string& db, const std::string& table, const std::string& key, const std::string& field);

    // Sends the subscriber a SET of every key already in the table, then every change.
    void subscribe(const std::string& db, const std::string& table, SubscriberStateTable* subscriber);
    void unsubscribe(const std::string& db, const std::string& table, SubscriberStateTable* subscriber);

private:
    using Fields = std::vector<FieldValueTuple>;
    using TableId = std::pair<std::string, std::string>;

    InMemoryDb() = default;
    void publish(const TableId& id, const KeyOpFieldsValuesTuple& entry);

    std::mutex m_mutex;
    std::map<TableId, std::map<std::string, Fields>> m_tables;
    std::map<TableId, std::set<SubscriberStateTable*>> m_subscribers;
};

} // namespace detail
} // namespace swss
