#pragma once

// How a benchmark judges a timing target. On an idle machine a miss fails the run; when the
// machine is busier than it has cores (others building or testing beside it) a time says
// little, so a miss is reported "MISSED" and the run goes on.

#include <string>

namespace vyx {
namespace test {

struct MachineLoad {
    double oneMinute = 0; // the load average
    int cores = 1;
    bool busy() const { return oneMinute > cores; }
};

MachineLoad machineLoad();

// "met", or "MISSED" with the load when the machine is busy, or "MISSED: FAILED" on an idle
// machine; for the line that prints the figure.
std::string verdict(bool met, const MachineLoad& load);
// Whether the target's outcome fails the run.
bool fails(bool met, const MachineLoad& load);

} // namespace test
} // namespace vyx
