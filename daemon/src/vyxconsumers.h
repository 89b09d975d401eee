/*
 * Declares a factory interface that builds, for one request, the raw, aggregate, ACL-rule and
 * buffer table formatters and the pcap writer. It also declares one implementation that binds them
 * to a network database and an interface-name cache. Every product comes back in a unique_ptr that
 * the caller owns. Callers that hold only the interface never see which implementation made it.
 */
#pragma once

#include <memory>
#include <string>

#include "vyxnetdb.h"
#include "vyxpcapwriter.h"
#include "vyxtable.h"

// Makes the formatters and the pcap writer of one request.
class VyxConsumersIf {
public:
    virtual std::unique_ptr<VyxRawTableFormatterIf> createRawTableFormatter() const = 0;
    // hasLayer1 goes unchanged to the aggregate formatter's constructor.
    virtual std::unique_ptr<VyxAggTableFormatterIf> createAggTableFormatter(bool hasLayer1) const = 0;
    virtual std::unique_ptr<VyxAclRuleTableFormatterIf> createAclRuleTableFormatter() const = 0;
    virtual std::unique_ptr<VyxBufferTableFormatterIf> createBufferTableFormatter(
        unsigned int occupancyUnit, unsigned short latencyUnit) const = 0;
    // directory and noMetadata go unchanged to the writer, together with the interface-name cache.
    virtual std::unique_ptr<VyxPcapWriterIf> createPcapWriter(const std::string& directory,
                                                              bool noMetadata) const = 0;

protected:
    // Never deleted through the interface.
    ~VyxConsumersIf() = default;
};

class VyxConsumers final : public VyxConsumersIf {
public:
    // Stores only references, so both objects must outlive this factory.
    VyxConsumers(NetDBIf& netDb, InterfaceNameCacheIf& ifNameCache)
        : netDb(netDb), ifNameCache(ifNameCache) {}

    std::unique_ptr<VyxRawTableFormatterIf> createRawTableFormatter() const override;
    std::unique_ptr<VyxAggTableFormatterIf> createAggTableFormatter(bool hasLayer1) const override;
    std::unique_ptr<VyxAclRuleTableFormatterIf> createAclRuleTableFormatter() const override;
    std::unique_ptr<VyxBufferTableFormatterIf> createBufferTableFormatter(
        unsigned int occupancyUnit, unsigned short latencyUnit) const override;
    std::unique_ptr<VyxPcapWriterIf> createPcapWriter(const std::string& directory,
                                                      bool noMetadata) const override;

private:
    // Passed to every raw and aggregate formatter this factory creates.
    NetDBIf& netDb;
    // Passed to the raw and aggregate formatters and to every pcap writer.
    InterfaceNameCacheIf& ifNameCache;
};
