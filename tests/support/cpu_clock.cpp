#include "cpu_clock.h"

#include <time.h>

namespace vyx {
namespace test {

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace test
} // namespace vyx
