#pragma once

#include <simfiles/fail_file.h>

namespace qzsim {

// libqzapi's fail file: its traced calls, statuses in decimal or "0x" hexadecimal.
const simfiles::FailRules& failRules();

} // namespace qzsim
