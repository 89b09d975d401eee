/*
 * Builds a three-column ACL rule table. Each addEntry writes the caller's row number, the table
 * name and the rule, and toString or renderedText gives the finished text. The rule cell holds
 * extractAclRule's items, one per line, wrapped to kReasonWidth.
 */
#include "vyxtable.h"

#include <string>

#include "vyxcelltext.h"
#include "vyxtableframe.h"

VyxAclRuleTableFormatter::VyxAclRuleTableFormatter()
{
    buildFrame(table, {"#", "Table Name", "Rule"});
}

VyxAclRuleTableFormatter::~VyxAclRuleTableFormatter() = default;

std::string VyxAclRuleTableFormatter::toString() const
{
    return renderTable(table);
}

bool VyxAclRuleTableFormatter::renderedText(std::string_view& text) const
{
    return renderedView(table, text);
}

void VyxAclRuleTableFormatter::addEntry(const VyxEvent& event, int rowIndex)
{
    std::string rule = wrapText(extractAclRule(event.aclRule), kCellDelimiters, kReasonWidth);
    // An empty table name is shown as the not-available text, the same way a name that already
    // equals that text is.
    const std::string& name =
        (event.aclTableName.empty() || event.aclTableName == kNotAvailable) ? std::string(kNotAvailable)
                                                                            : event.aclTableName;
    std::string tableName = wrapText(name, kCellDelimiters, kReasonWidth);

    writeCell(table, std::to_string(rowIndex));
    writeCell(table, tableName);
    writeCell(table, rule);
    endRow(table);
}
