// The formatters when one allocation fails, each allocation in turn, while a table is built and
// rendered: the formatter throws std::bad_alloc or cannot render, or it gives the very table it
// gives with memory enough. libfort reports its memory failures by results; a result that is
// not checked leaves a table with a cell, a title or a rule missing that looks whole.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "failing_new.h"
#include "fake_names.h"
#include "table_text.h"
#include "vyxtable.h"

namespace {

using vyx::test::allocationRefused;
using vyx::test::failAllocation;
using vyx::test::stopFailingAllocations;

vyx::test::FakeNetDB netDb;
vyx::test::FakeIfNameCache ifNames;

VyxRawEvent rawEvent(uint8_t i)
{
    VyxRawEvent e;
    e.dropGroup = VYX_DROP_REASON_GROUP_L2_E;
    e.ingressPort = 1;
    e.timestamp = {1700000000 + i, 0};
    e.reason.severity = 2;
    e.reason.description = "VLAN mismatch on the ingress port";
    e.reason.recommendedAction = "Check the peer's VLAN configuration";
    e.packet = vyx::test::ipv4Frame({0x00, 0x1a, 0x2b, 0x3c, 0x4d, i}, {0x02, 0x00, 0x00, 0xaa, 0xbb, i}, 100,
                                    {10, 0, 0, i}, {10, 0, 1, i}, 17, 53, 4000 + i, 64);
    e.aclTableName = "DATAACL";
    e.aclRule = "KEY[SRC_IP=10.0.0.1] KEY[DST_IP=10.0.1.1] ACTION[COUNTER: 7]";
    e.tcValid = 1;
    e.tc = 3;
    e.originalOccupancy = 10;
    return e;
}

VyxAggregatedEvent aggEvent(uint8_t i)
{
    VyxAggregatedEvent e;
    e.port = 2;
    e.srcIp = "10.0.0.1";
    e.dstIp = "fe80::1";
    e.ipProto = 6;
    e.srcPort = 22;
    e.dstPort = 4000u + i;
    e.ethType = 0x0800;
    e.count = 1000u + i;
    e.reason.severity = 3;
    e.reason.description = "Route missing";
    return e;
}

// Builds one kind of table with three rows and renders it; throws std::bad_alloc.
struct Kind {
    const char* name;
    std::function<std::unique_ptr<VyxTableFormatterIf>()> build;
};

template <typename Formatter, typename Event>
std::unique_ptr<VyxTableFormatterIf> filled(std::unique_ptr<Formatter> table, Event (*event)(uint8_t))
{
    for (uint8_t i = 1; i <= 3; ++i) {
        table->addEntry(event(i));
    }
    return table;
}

template <typename Formatter>
std::unique_ptr<VyxTableFormatterIf> detailed(std::unique_ptr<Formatter> table)
{
    for (uint8_t i = 1; i <= 3; ++i) {
        table->addEntry(rawEvent(i), i);
    }
    return table;
}

TEST(TableMemory, AFailedAllocationThrowsOrLeavesTheWholeTable)
{
    const std::vector<Kind> kinds = {
        {"raw", [] { return filled(std::make_unique<VyxRawTableFormatter>(netDb, ifNames), rawEvent); }},
        {"aggregated", [] { return filled(std::make_unique<VyxAggTableFormatter>(netDb, ifNames, false), aggEvent); }},
        {"ACL rules", [] { return detailed(std::make_unique<VyxAclRuleTableFormatter>()); }},
        {"buffer", [] { return detailed(std::make_unique<VyxBufferTableFormatter>(2048, 8)); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::string whole;
        {
            const std::unique_ptr<VyxTableFormatterIf> table = kind.build();
            std::string_view text;
            ASSERT_TRUE(table->renderedText(text));
            whole = std::string(text);
        }
        int thrown = 0;
        for (long nth = 0;; ++nth) {
            std::unique_ptr<VyxTableFormatterIf> table;
            bool rendered = false;
            std::string_view text;
            failAllocation(nth);
            try {
                table = kind.build();
                rendered = table->renderedText(text);
            } catch (const std::bad_alloc&) {
                ++thrown;
            }
            stopFailingAllocations();
            const bool refused = allocationRefused();
            if (table && rendered) {
                EXPECT_EQ(std::string(text), whole) << "allocation " << nth << " failed unseen";
            }
            if (!refused) {
                break;
            }
        }
        EXPECT_GT(thrown, 0) << "no allocation failure was seen";
    }
}

} // namespace
