/*
 * Builds one constant FailRules value for libqzapi, which failRules() returns. It holds the tag
 * "qzapi", the nine traced function names and their count, a status parser, and a builder for the
 * warning about a line that cannot be read. parseStatus takes any unsigned number up to UINT32_MAX
 * that strtoull reads in base 0: decimal, "0x" hexadecimal or leading-zero octal.
 */
#include "fail_rules.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

namespace qzsim {

namespace {

// qz_status_str is neither traced nor subject to the fail file.
const char* const kFunctions[] = {
    "qz_api_open",
    "qz_api_close",
    "qz_api_tele_init_set",
    "qz_api_tele_deinit_set",
    "qz_api_span_attributes_get",
    "qz_api_port_device_get",
    "qz_api_tele_threshold_set",
    "qz_api_lag_port_group_iter_get",
    "qz_api_lag_port_group_get",
};

bool parseUnsigned(const std::string& text, int base, unsigned long long max, unsigned long long& out)
{
    // strtoull accepts a leading sign and negates the result, so "-1" would come back as a huge
    // value; signs are refused before parsing.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, base);
    // Rejects overflow (ERANGE), text with no digits, trailing characters and values above max.
    // With base 0, "0x10" gives 16 and "12a" fails.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) {
        return false;
    }
    out = v;
    return true;
}

bool parseStatus(const std::string& word, uint32_t& status)
{
    unsigned long long v = 0;
    if (!parseUnsigned(word, 0, UINT32_MAX, v)) {
        return false;
    }
    status = static_cast<uint32_t>(v);
    return true;
}

std::string ignoredLine(const std::string& path, size_t number, const std::string& line, const std::string&)
{
    return path + ": line " + std::to_string(number) + " is not \"FUNCTION STATUS [COUNT]\", ignored: " + line;
}

const simfiles::FailRules kFailRules = {
    "qzapi", kFunctions, std::size(kFunctions), parseStatus, ignoredLine,
};

} // namespace

const simfiles::FailRules& failRules()
{
    return kFailRules;
}

} // namespace qzsim
