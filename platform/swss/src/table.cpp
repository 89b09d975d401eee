/*
 * Forwards table operations to the process's in-memory database under the connector's database
 * name and this table's name, so that writes reach its subscribers. A table built without a
 * connector has an empty name and separator: its reads find nothing and its writes are dropped.
 * The op and prefix arguments are ignored by every method.
 */
#include "swss/table.h"

#include "swss/dbconnector.h"

#include "inmemorydb.h"

namespace swss {

Table::Table(const DBConnector* db, const std::string& tableName)
    : TableBase(db != nullptr ? tableName : std::string(), db != nullptr ? db->getSeparator() : std::string()),
      m_dbName(db != nullptr ? db->getDbName() : std::string()),
      m_attached(db != nullptr)
{
}

Table::~Table() = default;

bool Table::get(const std::string& key, std::vector<FieldValueTuple>& values)
{
    // Cleared first, so values is empty whenever false is returned.
    values.clear();
    if (!m_attached) {
        return false;
    }
    return detail::InMemoryDb::instance().get(m_dbName, getTableName(), key, values);
}

bool Table::hget(const std::string& key, const std::string& field, std::string& value)
{
    std::vector<FieldValueTuple> values;
    // Copies every field of the key to find one; value is left unchanged when the key or the field
    // is missing.
    if (!get(key, values)) {
        return false;
    }
    for (const auto& fv : values) {
        if (fvField(fv) == field) {
            value = fvValue(fv);
            return true;
        }
    }
    return false;
}

void Table::getKeys(std::vector<std::string>& keys)
{
    keys.clear();
    if (m_attached) {
        keys = detail::InMemoryDb::instance().keys(m_dbName, getTableName());
    }
}

void Table::set(const std::string& key, const std::vector<FieldValueTuple>& values, const std::string& /*op*/,
                const std::string& /*prefix*/)
{
    if (m_attached) {
        // An empty values list stores and publishes nothing, because the database ignores it.
        detail::InMemoryDb::instance().set(m_dbName, getTableName(), key, values);
    }
}

void Table::set(const std::string& key, const std::vector<FieldValueTuple>& values, const std::string& op,
                const std::string& prefix, const int64_t& /*ttl*/)
{
    set(key, values, op, prefix);
}

void Table::del(const std::string& key, const std::string& /*op*/, const std::string& /*prefix*/)
{
    if (m_attached) {
        detail::InMemoryDb::instance().del(m_dbName, getTableName(), key);
    }
}

void Table::hdel(const std::string& key, const std::string& field, const std::string& /*op*/,
                 const std::string& /*prefix*/)
{
    if (m_attached) {
        detail::InMemoryDb::instance().hdel(m_dbName, getTableName(), key, field);
    }
}

void Table::hset(const std::string& key, const std::string& field, const std::string& value,
                 const std::string& op, const std::string& prefix)
{
    set(key, {FieldValueTuple{field, value}}, op, prefix);
}

} // namespace swss
