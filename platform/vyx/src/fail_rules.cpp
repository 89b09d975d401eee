/*
 * Supplies the simfiles fail-file rules for libvyx as one constant record that failRules returns:
 * the names of the functions a rule may target, a parser for the status a rule injects, and the
 * text logged when a line is skipped. A status may be written as an enumerator name or as a
 * number, so a rule can inject any value in the 32-bit enumeration's range, including values with
 * no name.
 */
#include "fail_rules.h"

#include <iterator>
#include <string>

#include <vyx/vyx.h>

namespace vyx {
namespace sim {

namespace {

// The 13 entry points a fail rule may name; std::size passes their count along with the array.
const char* const kFunctions[] = {
    "vyx_init",
    "vyx_deinit",
    "vyx_dbg_generate_dump",
    "vyx_user_channel_create",
    "vyx_user_channel_set",
    "vyx_user_channel_pull",
    "vyx_user_channel_destroy",
    "vyx_drop_reason_group_init",
    "vyx_drop_reason_group_bind",
    "vyx_drop_reason_group_enable",
    "vyx_drop_reason_group_disable",
    "vyx_drop_reason_group_unbind",
    "vyx_drop_reason_group_deinit",
};

struct StatusName {
    const char* name;
    int value;
};

const StatusName kStatusNames[] = {
    {"VYX_STATUS_SUCCESS_E", VYX_STATUS_SUCCESS_E},
    {"VYX_STATUS_ERROR_E", VYX_STATUS_ERROR_E},
    {"VYX_STATUS_NULL_PARAM_E", VYX_STATUS_NULL_PARAM_E},
    {"VYX_STATUS_INVALID_PARAM_E", VYX_STATUS_INVALID_PARAM_E},
    {"VYX_STATUS_NOT_INITIALIZED_E", VYX_STATUS_NOT_INITIALIZED_E},
    {"VYX_STATUS_ALREADY_INITIALIZED_E", VYX_STATUS_ALREADY_INITIALIZED_E},
    {"VYX_STATUS_CHANNEL_NOT_FOUND_E", VYX_STATUS_CHANNEL_NOT_FOUND_E},
    {"VYX_STATUS_GROUP_NOT_INITIALIZED_E", VYX_STATUS_GROUP_NOT_INITIALIZED_E},
    {"VYX_STATUS_GROUP_NOT_BOUND_E", VYX_STATUS_GROUP_NOT_BOUND_E},
    {"VYX_STATUS_IN_USE_E", VYX_STATUS_IN_USE_E},
    {"VYX_STATUS_NO_RESOURCES_E", VYX_STATUS_NO_RESOURCES_E},
    {"VYX_STATUS_NOT_PULL_MODE_E", VYX_STATUS_NOT_PULL_MODE_E},
    {"VYX_STATUS_IO_ERROR_E", VYX_STATUS_IO_ERROR_E},
};

// Tries an exact, case-sensitive name match first, then falls back to a number limited to 0
// through 0x7FFFFFFF, the top of the enumeration; "9" and "VYX_STATUS_IN_USE_E" both give 9, while
// a lower-case name is tried as a number and rejected.
bool parseStatus(const std::string& text, uint32_t& status)
{
    for (const StatusName& s : kStatusNames) {
        if (text == s.name) {
            status = static_cast<uint32_t>(s.value);
            return true;
        }
    }
    long long v = 0;
    if (!simfiles::parseNumber(text, 0, 0x7FFFFFFF, v)) {
        return false;
    }
    status = static_cast<uint32_t>(v);
    return true;
}

std::string ignoredLine(const std::string& path, size_t number, const std::string&, const std::string& reason)
{
    return path + " line " + std::to_string(number) + " ignored: " + reason;
}

// Positional aggregate: library name, the function table and its count, then the two callbacks
// above.
const simfiles::FailRules kFailRules = {
    "libvyx", kFunctions, std::size(kFunctions), parseStatus, ignoredLine,
};

}  // namespace

const simfiles::FailRules& failRules()
{
    return kFailRules;
}

}  // namespace sim
}  // namespace vyx
