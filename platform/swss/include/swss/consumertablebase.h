#pragma once

#include <deque>
#include <string>

#include "swss/redisselect.h"
#include "swss/schema.h"
#include "swss/table.h"

namespace swss {

class DBConnector;

class ConsumerTableBase : public TableEntryPoppable, public TableBase, public RedisSelect {
public:
    ConsumerTableBase(DBConnector* db, const std::string& tableName,
                      int popBatchSize = DEFAULT_POP_BATCH_SIZE, int pri = 0);
    ~ConsumerTableBase() override = default;

    // One entry (taken in batches through pops); with nothing received, key, operation and
    // fields come back empty.
    void pop(KeyOpFieldsValuesTuple& kco, const std::string& prefix = EMPTY_PREFIX) override;
    using TableEntryPoppable::pops;

    int getPopBatchSize() const { return m_popBatchSize; }
    DBConnector* getDbConnector() const { return m_db; }

protected:
    const int m_popBatchSize;
    // Entries that pops took in for single pops and that pop has not handed out yet; they are
    // older than anything still waiting in the subscription.
    std::deque<KeyOpFieldsValuesTuple> m_buffer;

private:
    DBConnector* m_db;
};

} // namespace swss
