#pragma once

namespace vyx {
namespace test {

// The one-minute load average, and whether it is above the number of online cores. On such a
// machine a benchmark's figure says more about the other work than about the code measured, so
// a missed target is reported as "MISSED" instead of failing the run.
double loadAverage();
bool machineOverloaded();

} // namespace test
} // namespace vyx
