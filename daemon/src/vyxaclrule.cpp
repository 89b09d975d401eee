#include "vyxtable.h"

#include <string>

#include "vyxcelltext.h"

namespace {

// Finds the rule's items as a search for KEY\[([^\]]+)\]|ACTION\[COUNTER: ([^\]]+) would, leftmost
// first and each search going on behind the previous match. Written out by hand because
// std::regex recurses once per repeated character and overflows the stack on a rule text of a
// few ten thousand bytes; the library does not bound that text.
class AclRuleScanner {
public:
    explicit AclRuleScanner(const std::string& rule) : rule(rule) {}

    // The next item's text, or false when none is left.
    bool next(std::string& item)
    {
        static const char kKeyOpen[] = "KEY[";
        static const char kCounterOpen[] = "ACTION[COUNTER: ";
        for (; pos < rule.size(); ++pos) {
            if (rule.compare(pos, sizeof(kKeyOpen) - 1, kKeyOpen) == 0) {
                const size_t start = pos + sizeof(kKeyOpen) - 1;
                const size_t close = closingBracket(start);
                if (close != std::string::npos && close > start) {
                    item.assign(rule, start, close - start);
                    pos = close + 1;
                    return true;
                }
            } else if (rule.compare(pos, sizeof(kCounterOpen) - 1, kCounterOpen) == 0) {
                const size_t start = pos + sizeof(kCounterOpen) - 1;
                const size_t close = closingBracket(start);
                const size_t end = close == std::string::npos ? rule.size() : close;
                if (end > start) {
                    item.assign(rule, start, end - start);
                    pos = end;
                    return true;
                }
            }
        }
        return false;
    }

private:
    // The first "]" at or after from. Searches only go forward, so the last answer is reused
    // while it still holds: many openings without a closing bracket stay linear.
    size_t closingBracket(size_t from)
    {
        if (!searched || from < searchedFrom || (found != std::string::npos && from > found)) {
            found = rule.find(']', from);
            searchedFrom = from;
            searched = true;
        }
        return found;
    }

    const std::string& rule;
    size_t pos = 0;
    bool searched = false;
    size_t searchedFrom = 0;
    size_t found = std::string::npos;
};

} // namespace

std::string extractAclRule(const std::string& rule)
{
    if (rule.empty() || rule == kNotAvailable) {
        return kNotAvailable;
    }
    std::string text;
    std::string item;
    AclRuleScanner scanner(rule);
    for (bool first = true; scanner.next(item); first = false) {
        if (!first) {
            text += '\n';
        }
        text += item;
    }
    return text;
}
