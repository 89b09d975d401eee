#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace simfiles {

// What sets one stand-in's fail file apart from another's; the rest of the format is shared.
struct FailRules {
    // Prefix of the stand-in's syslog lines.
    const char* library;
    // The functions a line may name.
    const char* const* functions;
    size_t functionCount;
    // Reads a STATUS word as the stand-in writes its statuses.
    bool (*parseStatus)(const std::string& word, uint32_t& status);
    // The WARNING text for a line that is ignored, given its path, number, text and why.
    std::string (*ignoredLine)(const std::string& path, size_t number, const std::string& line,
                               const std::string& reason);
};

// Consults <dir>/fail, lines "FUNCTION STATUS [COUNT]", for the function: true with the status to
// return when this call must fail. The first valid line for the function applies; a counted line
// is used up by one (the file is rewritten with COUNT-1 and the status in decimal, the line
// removed at 0). Bad lines are reported once and skipped.
bool takeInjectedFailure(const std::string& dir, const FailRules& rules, const char* function,
                         uint32_t& status);

// A decimal number of the fail file, within [min, max].
bool parseNumber(const std::string& text, long long min, long long max, long long& value);

}  // namespace simfiles
