/*
 * Keeps the process-wide database as maps keyed by (database, table) and then by key, with each
 * key's fields in first-written order, all behind one mutex. Every mutating call updates the store
 * and, still under the lock, hands the key's resulting state to each subscriber of that table: SET
 * with all current fields, or DEL with none once the key is gone. Subscribers are raw pointers
 * that are called until they unsubscribe. Because callbacks run while m_mutex is held, and
 * std::mutex is not recursive, a subscriber must not call back into this object from deliver.
 */
#include "inmemorydb.h"

#include <algorithm>

#include "swss/schema.h"
#include "swss/subscriberstatetable.h"

namespace swss {
namespace detail {

InMemoryDb& InMemoryDb::instance()
{
    // A function-local static is built on first use, and C++ makes that initialization
    // thread-safe.
    static InMemoryDb db;
    return db;
}

bool InMemoryDb::get(const std::string& db, const std::string& table, const std::string& key,
                     std::vector<FieldValueTuple>& values)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto t = m_tables.find({db, table});
    if (t == m_tables.end()) {
        return false;
    }
    auto k = t->second.find(key);
    if (k == t->second.end()) {
        return false;
    }
    // values is replaced only on a hit; on a miss it keeps its contents, which is why Table::get
    // clears it first.
    values = k->second;
    return true;
}

std::vector<std::string> InMemoryDb::keys(const std::string& db, const std::string& table)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> result;
    auto t = m_tables.find({db, table});
    if (t != m_tables.end()) {
        for (const auto& entry : t->second) {
            result.push_back(entry.first);
        }
    }
    return result;
}

void InMemoryDb::set(const std::string& db, const std::string& table, const std::string& key,
                     const std::vector<FieldValueTuple>& values)
{
    if (values.empty()) {
        // a key without fields does not exist
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const TableId id{db, table};
    // operator[] creates the table and the key on the first write to them.
    Fields& fields = m_tables[id][key];
    // Merge: a field that already exists is overwritten in place and keeps its position, and a new
    // field is appended. For example, {a:1,b:2} set with {b:3,c:4} becomes {a:1,b:3,c:4} and is
    // published as a SET with all three fields.
    for (const auto& value : values) {
        auto it = std::find_if(fields.begin(), fields.end(),
                               [&value](const FieldValueTuple& f) { return f.first == value.first; });
        if (it == fields.end()) {
            fields.push_back(value);
        } else {
            it->second = value.second;
        }
    }
    publish(id, KeyOpFieldsValuesTuple{key, SET_COMMAND, fields});
}

void InMemoryDb::del(const std::string& db, const std::string& table, const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const TableId id{db, table};
    auto t = m_tables.find(id);
    // Deleting a key that does not exist changes nothing and publishes nothing.
    if (t == m_tables.end() || t->second.erase(key) == 0) {
        return;
    }
    publish(id, KeyOpFieldsValuesTuple{key, DEL_COMMAND, {}});
}

void InMemoryDb::hdel(const std::string& db, const std::string& table, const std::string& key,
                      const std::string& field)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const TableId id{db, table};
    auto t = m_tables.find(id);
    if (t == m_tables.end()) {
        return;
    }
    auto k = t->second.find(key);
    if (k == t->second.end()) {
        return;
    }
    Fields& fields = k->second;
    auto it = std::find_if(fields.begin(), fields.end(), [&field](const FieldValueTuple& f) { return f.first == field; });
    if (it == fields.end()) {
        return;
    }
    fields.erase(it);
    // Removing the last field removes the key, so the rule that no key exists without fields holds
    // here too: hdel of a on {a:1} publishes DEL.
    if (fields.empty()) {
        t->second.erase(k);
        publish(id, KeyOpFieldsValuesTuple{key, DEL_COMMAND, {}});
    } else {
        publish(id, KeyOpFieldsValuesTuple{key, SET_COMMAND, fields});
    }
}

void InMemoryDb::subscribe(const std::string& db, const std::string& table, SubscriberStateTable* subscriber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const TableId id{db, table};
    auto t = m_tables.find(id);
    if (t != m_tables.end()) {
        // The replay and the registration happen under the same lock, so no write can fall between
        // the snapshot and the first live change.
        for (const auto& entry : t->second) {
            subscriber->deliver(KeyOpFieldsValuesTuple{entry.first, SET_COMMAND, entry.second});
        }
    }
    m_subscribers[id].insert(subscriber);
}

void InMemoryDb::unsubscribe(const std::string& db, const std::string& table, SubscriberStateTable* subscriber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto s = m_subscribers.find({db, table});
    if (s == m_subscribers.end()) {
        return;
    }
    s->second.erase(subscriber);
    // A table left with no subscribers loses its entry, so publish finds nothing for it.
    if (s->second.empty()) {
        m_subscribers.erase(s);
    }
}

void InMemoryDb::publish(const TableId& id, const KeyOpFieldsValuesTuple& entry)
{
    // Called only from methods that already hold m_mutex.
    auto s = m_subscribers.find(id);
    if (s == m_subscribers.end()) {
        return;
    }
    for (SubscriberStateTable* subscriber : s->second) {
        subscriber->deliver(entry);
    }
}

} // namespace detail
} // namespace swss
