/*
 * Maps database ids to names and back for connectors that never open a connection: host, port,
 * timeout and transport arguments are ignored, and only the id and name are kept. An id missing
 * from the table is named "DB<id>". A name missing from the table resolves to an id only when it
 * reads "DB" followed by digits; any other name gets id -1.
 */
#include "swss/dbconnector.h"

#include <map>
#include <stdexcept>

namespace swss {

namespace {

const std::map<int, std::string>& knownDatabases()
{
    static const std::map<int, std::string> names{
        {0, "APPL_DB"},   {1, "ASIC_DB"},         {2, "COUNTERS_DB"}, {3, "LOGLEVEL_DB"},
        {4, "CONFIG_DB"}, {5, "FLEX_COUNTER_DB"}, {6, "STATE_DB"},
    };
    return names;
}

std::string nameOfId(int dbId)
{
    auto it = knownDatabases().find(dbId);
    return it != knownDatabases().end() ? it->second : "DB" + std::to_string(dbId);
}

int idOfName(const std::string& dbName)
{
    for (const auto& db : knownDatabases()) {
        if (db.second == dbName) {
            return db.first;
        }
    }
    // "DB<id>" names the numbered databases; any other name stays a database of its own
    if (dbName.size() > 2 && dbName.compare(0, 2, "DB") == 0 &&
        dbName.find_first_not_of("0123456789", 2) == std::string::npos && dbName.size() < 12) {
        return std::stoi(dbName.substr(2));
    }
    return -1;
}

} // namespace

DBConnector::DBConnector(int dbId, const std::string& /*hostname*/, int /*port*/, unsigned int /*timeout*/)
    : m_dbId(dbId), m_dbName(nameOfId(dbId))
{
}

DBConnector::DBConnector(const std::string& dbName, unsigned int /*timeout*/, bool /*isTcpConn*/)
    : m_dbId(idOfName(dbName)), m_dbName(dbName)
{
    if (dbName.empty()) {
        throw std::invalid_argument("DBConnector: empty database name");
    }
}

std::string DBConnector::getSeparator() const
{
    // The separator follows the name, so a connector built from id 4 also gets "|", because
    // nameOfId turns 4 into "CONFIG_DB".
    return (m_dbName == "CONFIG_DB" || m_dbName == "STATE_DB") ? "|" : ":";
}

} // namespace swss
