#pragma once

// Tests that write the daemon's fixed paths (/etc, /tmp, /run, /var/log) or make network ports
// run only inside scripts/sandbox.sh, whose namespaces keep those changes off the host.

#include <cstdlib>
#include <cstring>

namespace vyx {
namespace test {

inline bool inSandbox()
{
    const char* flag = std::getenv("VYX_SANDBOXED");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

} // namespace test
} // namespace vyx
