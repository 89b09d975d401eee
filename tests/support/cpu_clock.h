#pragma once

namespace vyx {
namespace test {

// CPU time of this thread in seconds: the benchmarks' targets are per core, and other work on
// the machine must not count.
double threadSeconds();

} // namespace test
} // namespace vyx
