#include "fake_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "test_files.h"

namespace vyx {
namespace test {

namespace {

// Prints file $f, or hangs when $f.hang exists; the process id goes to $f.hung first, by a
// rename so that a reader never sees it half written. With $f.status, it prints $f and then
// exits with the status that file holds.
const char* const kPrintOrHang =
    "if [ -e \"$f.hang\" ]; then\n"
    "  echo $$ > \"$f.hung.new\" && mv \"$f.hung.new\" \"$f.hung\"\n"
    "  exec sleep 60\n"
    "fi\n"
    "if [ -e \"$f.status\" ]; then\n"
    "  cat \"$f\" 2>/dev/null\n"
    "  exit \"$(cat \"$f.status\")\"\n"
    "fi\n"
    "exec cat \"$f\" 2>/dev/null\n";

} // namespace

bool processRuns(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // the state follows the parenthesised command name
    const size_t close = stat.rfind(')');
    // Searching from the end skips any ')' inside the command name; the state letter sits two
    // characters past it, after the space, and 'Z' marks a zombie.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

void writeExecutable(const std::string& path, const std::string& text)
{
    writeFile(path, text);
    ::chmod(path.c_str(), 0755);
}

FakeTools::FakeTools(const std::string& dir) : dir_(dir)
{
    // ethtool -S PORT reads PORT.stats and ethtool PORT reads PORT.link; any other argument count
    // exits 1, so an unexpected call shows up as a failure.
    writeExecutable(dir_ + "/ethtool",
                    "#!/bin/sh\n"
                    "if [ $# -eq 2 ] && [ \"$1\" = -S ]; then f=\"" + dir_ + "/$2.stats\"\n"
                    "elif [ $# -eq 1 ]; then f=\"" + dir_ + "/$1.link\"\n"
                    "else exit 1\n"
                    "fi\n" + kPrintOrHang);
    // Only the exact five arguments -s -s link show PORT reach PORT.ip.
    writeExecutable(dir_ + "/ip",
                    "#!/bin/sh\n"
                    "if [ $# -eq 5 ] && [ \"$1 $2 $3 $4\" = \"-s -s link show\" ]; then f=\"" + dir_ + "/$5.ip\"\n"
                    "else exit 1\n"
                    "fi\n" + kPrintOrHang);
}

std::string FakeTools::searchPath() const
{
    const char* path = std::getenv("PATH");
    // The folder comes first so these scripts shadow the real tools; with PATH unset, a standard
    // system list follows instead.
    return dir_ + ":" + (path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
}

void FakeTools::setOutput(const std::string& port, const PortOutput& out)
{
    std::string link = "Settings for " + port + ":\n\tSpeed: 10000Mb/s\n";
    if (out.up) {
        link += "\tLink detected: yes\n";
    } else if (out.reason.empty()) {
        link += "\tLink detected: no\n";
    } else {
        link += "\tLink detected: no (" + out.reason + ", " + out.description + ")\n";
    }
    setText(port, Output::Link, link);
    setText(port, Output::Stats,
            "NIC statistics:\n     rx_packets: 1000\n     symbol_errors: " + std::to_string(out.symbolErrors) +
                "\n     a_frame_check_sequence_errors: " + std::to_string(out.fcsErrors) + "\n");
    // stateChanges lands in the transns column of the ip -s -s output.
    setText(port, Output::LinkStats,
            "7: " + port + ": <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 9100\n"
            "    TX errors: aborted   fifo  window heartbt transns\n"
            "                     0      0       0       0       " +
                std::to_string(out.stateChanges) + " \n");
}

void FakeTools::setText(const std::string& port, Output output, const std::string& text)
{
    writeFile(file(port, output), text);
}

void FakeTools::setHang(const std::string& port, Output output, bool on)
{
    if (on) {
        writeFile(file(port, output) + ".hang", "");
    } else {
        ::unlink((file(port, output) + ".hang").c_str());
    }
}

void FakeTools::setStatus(const std::string& port, Output output, int status)
{
    // Status 0 removes the marker, since without a .status file the script ends in exec cat and
    // exits with cat's own status.
    if (status != 0) {
        writeFile(file(port, output) + ".status", std::to_string(status));
    } else {
        ::unlink((file(port, output) + ".status").c_str());
    }
}

std::string FakeTools::hungPidFile(const std::string& port, Output output) const
{
    return file(port, output) + ".hung";
}

bool FakeTools::hungStillRuns(const std::string& port, Output output) const
{
    const std::string pid = readFile(hungPidFile(port, output));
    // The script renames its pid into place, so the file is either absent or whole; an empty read
    // means the run never reached the hang.
    return !pid.empty() && processRuns(static_cast<pid_t>(std::stol(pid)));
}

std::string FakeTools::file(const std::string& port, Output output) const
{
    switch (output) {
    case Output::Link:
        return dir_ + "/" + port + ".link";
    case Output::Stats:
        return dir_ + "/" + port + ".stats";
    case Output::LinkStats:
        break;
    }
    // LinkStats breaks out to this return, which also serves as the fallback after the switch, so
    // every path returns a value.
    return dir_ + "/" + port + ".ip";
}

} // namespace test
} // namespace vyx
