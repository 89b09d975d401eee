/*
 * Joins SubscriberStateTable to the in-memory database. The database calls deliver, which queues
 * the entry under m_mutex and signals the eventfd inherited from RedisSelect; Select then finds
 * the descriptor readable and pops moves entries out in batches. ConsumerTableBase::pop hands out
 * single entries from m_buffer and refills it through pops.
 */
#include "swss/subscriberstatetable.h"

#include <algorithm>
#include <stdexcept>

#include "inmemorydb.h"

namespace swss {

ConsumerTableBase::ConsumerTableBase(DBConnector* db, const std::string& tableName, int popBatchSize, int pri)
    : TableBase(tableName, db != nullptr ? db->getSeparator() : std::string()),
      RedisSelect(pri),
      m_popBatchSize(std::max(1, popBatchSize)),
      m_db(db)
{
}

void ConsumerTableBase::pop(KeyOpFieldsValuesTuple& kco, const std::string& prefix)
{
    if (m_buffer.empty()) {
        pops(m_buffer, prefix);
    }
    // With nothing waiting, kco is emptied instead of keeping its previous entry.
    if (m_buffer.empty()) {
        kfvKey(kco).clear();
        kfvOp(kco).clear();
        kfvFieldsValues(kco).clear();
        return;
    }
    kco = std::move(m_buffer.front());
    m_buffer.pop_front();
}

SubscriberStateTable::SubscriberStateTable(DBConnector* db, const std::string& tableName, int popBatchSize, int pri)
    : ConsumerTableBase(db, tableName, popBatchSize, pri), m_dbName(db != nullptr ? db->getDbName() : std::string())
{
    // Checked after the base constructors, which already accept a null connector.
    if (db == nullptr) {
        throw std::invalid_argument("SubscriberStateTable: no database connection");
    }
    // Subscribing replays existing keys through deliver, so a non-empty table reports data as soon
    // as it is constructed.
    detail::InMemoryDb::instance().subscribe(m_dbName, tableName, this);
}

SubscriberStateTable::~SubscriberStateTable()
{
    // Uses the stored name, because the connector may already be gone.
    detail::InMemoryDb::instance().unsubscribe(m_dbName, getTableName(), this);
}

void SubscriberStateTable::deliver(const KeyOpFieldsValuesTuple& entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.push_back(entry);
    signal();
}

void SubscriberStateTable::pops(std::deque<KeyOpFieldsValuesTuple>& vkco, const std::string& /*prefix*/)
{
    const size_t limit = static_cast<size_t>(m_popBatchSize);
    std::deque<KeyOpFieldsValuesTuple> out;
    // pop may call this with its own buffer, which is then empty
    if (&vkco != &m_buffer) {
        while (!m_buffer.empty() && out.size() < limit) {
            out.push_back(std::move(m_buffer.front()));
            m_buffer.pop_front();
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_received.empty() && out.size() < limit) {
        out.push_back(std::move(m_received.front()));
        m_received.pop_front();
    }
    vkco = std::move(out);
    // readData has already emptied the counter, so without this signal the remaining entries would
    // not wake Select again.
    if (!m_received.empty()) {
        // what is left must wake the select again
        signal();
    }
}

uint64_t SubscriberStateTable::readData()
{
    return RedisSelect::readData();
}

bool SubscriberStateTable::hasData()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_received.empty() || !m_buffer.empty();
}

bool SubscriberStateTable::hasCachedData()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // More than one batch waiting keeps the object in Select's ready set: with batch size 2 and
    // three entries queued this is true.
    return m_received.size() + m_buffer.size() > static_cast<size_t>(m_popBatchSize);
}

bool SubscriberStateTable::initializedWithData()
{
    return hasData();
}

} // namespace swss
