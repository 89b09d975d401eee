#pragma once

// Stand-ins for ethtool and ip, for tests that put their folder first on PATH: each prints
// the text prepared for one port, in the real tools' formats, and only for exactly the
// arguments the daemon passes. A port's output can also be made to hang.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vyx {
namespace test {

// Whether the process is alive; a zombie counts as ended.
bool processRuns(pid_t pid);

// Writes the file and makes it executable.
void writeExecutable(const std::string& path, const std::string& text);

// What the tools print for one port.
struct PortOutput {
    bool up;
    std::string reason; // with the description: the link-down parenthesis, when not empty
    std::string description;
    uint64_t stateChanges;
    uint64_t symbolErrors;
    uint64_t fcsErrors;
};

class FakeTools {
public:
    // The three outputs the daemon reads per port.
    enum class Output { Link, Stats, LinkStats };

    // Writes the two tools into the folder, which must exist.
    explicit FakeTools(const std::string& dir);

    const std::string& dir() const { return dir_; }
    // The folder followed by the test's own PATH.
    std::string searchPath() const;

    void setOutput(const std::string& port, const PortOutput& out);
    // Replaces one output with a text of the test's own.
    void setText(const std::string& port, Output output, const std::string& text);
    // While on, that run writes its process id to hungPidFile() and sleeps for a minute.
    void setHang(const std::string& port, Output output, bool on);
    // A status other than 0: that run prints its text and then exits with the status.
    void setStatus(const std::string& port, Output output, int status);
    std::string hungPidFile(const std::string& port, Output output) const;
    // Whether the process that hung in that run is still alive (a zombie counts as ended).
    bool hungStillRuns(const std::string& port, Output output) const;

private:
    std::string file(const std::string& port, Output output) const;

    std::string dir_;
};

} // namespace test
} // namespace vyx
