#include "cpu_clock.h"

#include <time.h>

namespace vyx {
namespace test {

namespace {

double seconds(const timespec& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return seconds(now);
}

double processSeconds(pid_t pid)
{
    // The process's CPU clock counts in nanoseconds, /proc/PID/stat only in clock ticks.
    clockid_t clock;
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
        return -1;
    }
    return seconds(used);
}

} // namespace test
} // namespace vyx
