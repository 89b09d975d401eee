#pragma once

// Doubles and printers for tests of the manager and of the request handling beside it.

#include <deque>
#include <memory>
#include <ostream>
#include <string>

#include <swss/table.h>

#include "log_capture.h"
#include "sim_folder.h"
#include "test_files.h"
#include "vyxconsumers.h"
#include "vyxthresholds.h"

namespace vyx {
namespace test {

// Readable failure messages.
inline void PrintTo(const LogEntry& entry, std::ostream* out)
{
    *out << "[" << entry.priority << "] " << entry.text;
}

// The manager's own operations never ask for a formatter or a writer.
class NoConsumers : public VyxConsumersIf {
public:
    std::unique_ptr<VyxRawTableFormatterIf> createRawTableFormatter() const override { return nullptr; }
    std::unique_ptr<VyxAggTableFormatterIf> createAggTableFormatter(bool) const override { return nullptr; }
    std::unique_ptr<VyxAclRuleTableFormatterIf> createAclRuleTableFormatter() const override { return nullptr; }
    std::unique_ptr<VyxBufferTableFormatterIf> createBufferTableFormatter(unsigned int,
                                                                          unsigned short) const override
    {
        return nullptr;
    }
    std::unique_ptr<VyxPcapWriterIf> createPcapWriter(const std::string&, bool) const override { return nullptr; }
};

// A table source handing out prepared entries, for entries a database cannot produce
// (an operation other than SET and DEL, a field named twice).
class ListSource : public swss::TableEntryPoppable {
public:
    void add(const swss::KeyOpFieldsValuesTuple& entry) { pending.push_back(entry); }
    void pop(swss::KeyOpFieldsValuesTuple& entry, const std::string& = EMPTY_PREFIX) override
    {
        if (!pending.empty()) {
            entry = pending.front();
            pending.pop_front();
        }
    }
    void pops(std::deque<swss::KeyOpFieldsValuesTuple>& entries, const std::string& = EMPTY_PREFIX) override
    {
        entries.swap(pending);
        pending.clear();
    }

private:
    std::deque<swss::KeyOpFieldsValuesTuple> pending;
};

} // namespace test
} // namespace vyx

inline void PrintTo(const bufferConfiguration& configuration, std::ostream* out)
{
    *out << "{" << configuration.portName << ", " << static_cast<int>(configuration.type) << "}";
}
