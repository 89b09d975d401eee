#pragma once

#include <simfiles/fail_file.h>

namespace vyx {
namespace sim {

// libvyx's fail file: its 13 functions, statuses in decimal or by name.
const simfiles::FailRules& failRules();

}  // namespace sim
}  // namespace vyx
