/*
 * Serves table entries to the main loop from two kinds of source. CLTable holds one fixed settings
 * entry in memory, which is read through get, getKeys and hget. Its descriptor comes from a
 * SelectableEvent that is never signalled, and its pop calls return nothing. SonicTableConsumable
 * forwards every readiness and pop call to one SubscriberStateTable, which it builds on the given
 * database and table name.
 */
#include "vyxtableconsumable.h"

namespace {

// Passed as the SubscriberStateTable pop batch size, so that one pops call hands over at most this
// many entries.
constexpr int sonicPopBatchSize = 128;

} // namespace

CLTable::CLTable()
    : VyxTableConsumable(0),
      content{{"global", {{"mode", "debug"}, {"nice_level", "1"}, {"pci_bandwidth", "50"}}}},
      selectableEvent(0)
{
}

CLTable::~CLTable() = default;

int CLTable::getFd()
{
    return selectableEvent.getFd();
}

uint64_t CLTable::readData()
{
    return selectableEvent.readData();
}

void CLTable::pop(swss::KeyOpFieldsValuesTuple& /*kco*/, const std::string& /*prefix*/) {}

void CLTable::pops(std::deque<swss::KeyOpFieldsValuesTuple>& /*vkco*/, const std::string& /*prefix*/) {}

bool CLTable::get(const std::string& key, std::vector<swss::FieldValueTuple>& values)
{
    auto it = content.find(key);
    if (it == content.end()) {
        return false;
    }
    values.insert(values.end(), it->second.begin(), it->second.end());
    return true;
}

void CLTable::getKeys(std::vector<std::string>& keys)
{
    for (const auto& entry : content) {
        keys.push_back(entry.first);
    }
}

bool CLTable::hget(const std::string& key, const std::string& /*field*/, std::string& /*value*/)
{
    return content.count(key) != 0;
}

VyxCLTable::VyxCLTable() : swss::Table(nullptr, "") {}

VyxCLTable::~VyxCLTable() = default;

SonicTableConsumable::SonicTableConsumable(swss::DBConnector* db, const std::string& tableName)
    : VyxTableConsumable(0), subscriberTable(db, tableName, sonicPopBatchSize, 0)
{
}

SonicTableConsumable::~SonicTableConsumable() = default;

int SonicTableConsumable::getFd()
{
    return subscriberTable.getFd();
}

uint64_t SonicTableConsumable::readData()
{
    return subscriberTable.readData();
}

bool SonicTableConsumable::hasData()
{
    return subscriberTable.hasData();
}

bool SonicTableConsumable::hasCachedData()
{
    return subscriberTable.hasCachedData();
}

bool SonicTableConsumable::initializedWithData()
{
    return subscriberTable.initializedWithData();
}

void SonicTableConsumable::pop(swss::KeyOpFieldsValuesTuple& kco, const std::string& prefix)
{
    // Calls the ConsumerTableBase version by its qualified name.
    subscriberTable.ConsumerTableBase::pop(kco, prefix);
}

void SonicTableConsumable::pops(std::deque<swss::KeyOpFieldsValuesTuple>& vkco, const std::string& prefix)
{
    subscriberTable.pops(vkco, prefix);
}
