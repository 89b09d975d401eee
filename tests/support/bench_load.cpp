/*
 * Reads the one-minute load average (0 when unreadable) and reports whether it exceeds the online
 * core count.
 */
#include "bench_load.h"

#include <stdlib.h>
#include <unistd.h>

namespace vyx {
namespace test {

double loadAverage()
{
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : 0;
}

bool machineOverloaded()
{
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 && loadAverage() > static_cast<double>(cores);
}

} // namespace test
} // namespace vyx
