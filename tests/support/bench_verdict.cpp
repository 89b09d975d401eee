/*
 * Turns a met or missed timing target into a printed verdict and a pass or fail decision, both
 * judged against one MachineLoad snapshot taken by machineLoad().
 */
#include "bench_verdict.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vyx {
namespace test {

MachineLoad machineLoad()
{
    MachineLoad load;
    double averages[1] = {0};
    if (::getloadavg(averages, 1) == 1) {
        load.oneMinute = averages[0];
    }
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    // When the core count cannot be read it becomes 1, so busy() still compares against a positive
    // number; a load of 1.5 then counts as busy.
    load.cores = cores > 0 ? static_cast<int>(cores) : 1;
    return load;
}

std::string verdict(bool met, const MachineLoad& load)
{
    if (met) {
        return "met";
    }
    char text[96];
    if (load.busy()) {
        std::snprintf(text, sizeof(text), "MISSED, not judged: load average %.2f on %d cores", load.oneMinute,
                      load.cores);
    } else {
        std::snprintf(text, sizeof(text), "MISSED: FAILED, load average %.2f on %d cores", load.oneMinute,
                      load.cores);
    }
    return text;
}

bool fails(bool met, const MachineLoad& load)
{
    return !met && !load.busy();
}

} // namespace test
} // namespace vyx
