/*
 * Builds each formatter and the pcap writer as a new object owned by the caller. The raw and
 * aggregate formatters and the writer get the network database and interface-name cache this
 * factory holds by reference. The ACL-rule and buffer formatters get only their arguments.
 */
#include "vyxconsumers.h"

std::unique_ptr<VyxRawTableFormatterIf> VyxConsumers::createRawTableFormatter() const
{
    return std::make_unique<VyxRawTableFormatter>(netDb, ifNameCache);
}

std::unique_ptr<VyxAggTableFormatterIf> VyxConsumers::createAggTableFormatter(bool hasLayer1) const
{
    return std::make_unique<VyxAggTableFormatter>(netDb, ifNameCache, hasLayer1);
}

std::unique_ptr<VyxAclRuleTableFormatterIf> VyxConsumers::createAclRuleTableFormatter() const
{
    return std::make_unique<VyxAclRuleTableFormatter>();
}

std::unique_ptr<VyxBufferTableFormatterIf> VyxConsumers::createBufferTableFormatter(
    unsigned int occupancyUnit, unsigned short latencyUnit) const
{
    // Both units are passed on unchanged; this factory does no scaling.
    return std::make_unique<VyxBufferTableFormatter>(occupancyUnit, latencyUnit);
}

std::unique_ptr<VyxPcapWriterIf> VyxConsumers::createPcapWriter(const std::string& directory,
                                                                bool noMetadata) const
{
    return std::make_unique<VyxPcapWriter>(ifNameCache, directory, noMetadata);
}
