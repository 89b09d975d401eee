#pragma once

#include <deque>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "swss/schema.h"

namespace swss {

typedef std::pair<std::string, std::string> FieldValueTuple;
#define fvField std::get<0>
#define fvValue std::get<1>

typedef std::tuple<std::string, std::string, std::vector<FieldValueTuple>> KeyOpFieldsValuesTuple;
#define kfvKey std::get<0>
#define kfvOp std::get<1>
#define kfvFieldsValues std::get<2>

class DBConnector;

class TableBase {
public:
    TableBase(const std::string& tableName, const std::string& tableSeparator)
        : m_tableName(tableName), m_tableSeparator(tableSeparator) {}
    virtual ~TableBase() = default;

    std::string getTableName() const { return m_tableName; }
    std::string getTableNameSeparator() const { return m_tableSeparator; }
    // The database key of an entry: table name, separator, key.
    std::string getKeyName(const std::string& key) const { return m_tableName + m_tableSeparator + key; }

private:
    std::string m_tableName;
    std::string m_tableSeparator;
};

class TableEntryPoppable {
public:
    virtual ~TableEntryPoppable() = default;
    virtual void pop(KeyOpFieldsValuesTuple& kco, const std::string& prefix = EMPTY_PREFIX) = 0;
    virtual void pops(std::deque<KeyOpFieldsValuesTuple>& vkco, const std::string& prefix = EMPTY_PREFIX) = 0;
};

class TableEntryEnumerable {
public:
    virtual ~TableEntryEnumerable() = default;
    virtual bool get(const std::string& key, std::vector<FieldValueTuple>& values) = 0;
    virtual bool hget(const std::string& key, const std::string& field, std::string& value) = 0;
    virtual void getKeys(std::vector<std::string>& keys) = 0;
};

// A table of the process's in-memory database (see dbconnector.h). Built with a null
// connector it holds nothing and ignores writes: it never reaches a database.
// Writes reach every SubscriberStateTable of the same database and table name.
class Table : public TableBase, public TableEntryEnumerable {
public:
    Table(const DBConnector* db, const std::string& tableName);
    ~Table() override;

    // values is replaced by the entry's fields in stored order; false when there is no entry.
    bool get(const std::string& key, std::vector<FieldValueTuple>& values) override;
    bool hget(const std::string& key, const std::string& field, std::string& value) override;
    // keys is replaced by the table's keys in ascending order.
    void getKeys(std::vector<std::string>& keys) override;

    // Adds or updates the given fields of key; fields not named keep their values.
    virtual void set(const std::string& key, const std::vector<FieldValueTuple>& values,
                     const std::string& op = "", const std::string& prefix = EMPTY_PREFIX);
    // The ttl is accepted for compatibility; entries of the in-memory database do not expire.
    virtual void set(const std::string& key, const std::vector<FieldValueTuple>& values,
                     const std::string& op, const std::string& prefix, const int64_t& ttl);
    virtual void del(const std::string& key, const std::string& op = "", const std::string& prefix = EMPTY_PREFIX);
    virtual void hdel(const std::string& key, const std::string& field, const std::string& op = "",
                      const std::string& prefix = EMPTY_PREFIX);
    virtual void hset(const std::string& key, const std::string& field, const std::string& value,
                      const std::string& op = "", const std::string& prefix = EMPTY_PREFIX);

    bool hasDatabase() const { return m_attached; }

private:
    std::string m_dbName;
    bool m_attached;
};

} // namespace swss
