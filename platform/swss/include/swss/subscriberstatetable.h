#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "swss/consumertablebase.h"
#include "swss/dbconnector.h"
#include "swss/schema.h"
#include "swss/table.h"

namespace swss {

// Follows one table of the in-memory database. At construction it receives a SET entry for
// every key already there (initializedWithData() is then true); afterwards every write through a
// Table of the same database and table name sends it the key's new state: SET with all its
// fields, or DEL with none once the key is gone. The descriptor stays readable while received
// entries wait; pops hands out at most the pop batch size at a time.
//
// Feeding one from a test:
//     swss::DBConnector db("CONFIG_DB", 0);
//     swss::SubscriberStateTable sub(&db, "MY_TABLE");
//     swss::Table(&db, "MY_TABLE").set("key", {{"field", "value"}});
//     // sub is now ready in a Select; sub.pops(entries) yields ("key", "SET", {{"field", "value"}})
class SubscriberStateTable : public ConsumerTableBase {
public:
    SubscriberStateTable(DBConnector* db, const std::string& tableName,
                         int popBatchSize = DEFAULT_POP_BATCH_SIZE, int pri = 0);
    ~SubscriberStateTable() override;

    // Replaces vkco with up to the pop batch size of received entries, oldest first.
    void pops(std::deque<KeyOpFieldsValuesTuple>& vkco, const std::string& prefix = EMPTY_PREFIX) override;

    uint64_t readData() override;
    bool hasData() override;
    bool hasCachedData() override;
    bool initializedWithData() override;

    // Called by the in-memory database on every change of the table.
    void deliver(const KeyOpFieldsValuesTuple& entry);

private:
    // kept so that the subscription can end after the connector is gone
    const std::string m_dbName;
    mutable std::mutex m_mutex;
    std::deque<KeyOpFieldsValuesTuple> m_received;
};

} // namespace swss
