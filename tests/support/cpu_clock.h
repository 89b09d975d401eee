#pragma once

#include <sys/types.h>

namespace vyx {
namespace test {

// CPU time of this thread in seconds: the benchmarks' targets are per core, and other work on
// the machine must not count.
double threadSeconds();

// CPU time (user and system, every thread, the ended ones included) that another process has
// used so far, in seconds; negative when there is no such process.
double processSeconds(pid_t pid);

} // namespace test
} // namespace vyx
