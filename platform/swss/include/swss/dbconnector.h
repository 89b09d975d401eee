#pragma once

#include <string>

namespace swss {

// A connection to the process's in-memory database. Connectors naming the same database
// share its content; nothing leaves the process. Well-known SONiC database ids and names
// are interchangeable (0 APPL_DB, 1 ASIC_DB, 2 COUNTERS_DB, 3 LOGLEVEL_DB, 4 CONFIG_DB,
// 5 FLEX_COUNTER_DB, 6 STATE_DB); other ids name the database "DB<id>".
class DBConnector {
public:
    DBConnector(int dbId, const std::string& hostname, int port, unsigned int timeout);
    DBConnector(const std::string& dbName, unsigned int timeout, bool isTcpConn = false);

    int getDbId() const { return m_dbId; }
    std::string getDbName() const { return m_dbName; }
    // "|" for CONFIG_DB and STATE_DB, ":" for the others.
    std::string getSeparator() const;

private:
    int m_dbId;
    std::string m_dbName;
};

} // namespace swss
