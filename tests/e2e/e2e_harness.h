#pragma once

// Runs the real vyxd and vyxcli inside the sandbox: a private /tmp, /run and /var/log, an
// overlay over /etc and a network namespace of its own.

#include <sys/resource.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "sim_folder.h"
#include "test_files.h"

namespace e2e {

using vyx::test::appendDrops;
using vyx::test::appendFile;
using vyx::test::clearDrops;
using vyx::test::fileExists;
using vyx::test::makeDirs;
using vyx::test::pendingDrops;
using vyx::test::readFile;
using vyx::test::readLines;
using vyx::test::removeTree;
using vyx::test::writeFile;

// Runs a shell command line of the test's own making; its exit status.
int shell(const std::string& command);
// Milliseconds of a monotonic clock.
long long nowMs();
// A "Vm..." figure of /proc/PID/status ("VmSize", "VmHWM") in bytes; 0 when unreadable.
long long vmFigure(pid_t pid, const std::string& name);

// How a program ended.
struct Outcome {
    bool ended = false;     // false: still running when the wait gave up
    bool exited = false;    // ended through exit; status is then valid
    int status = -1;
    int signal = 0;         // the signal that ended it, when not exited
    std::string out;
    std::string err;
    rusage usage{};         // what the program used (filled by runTimed)
};

// One child program with its standard output and error in files.
class Process {
public:
    // extraEnv holds NAME=VALUE texts that override the test's own environment; a NAME= with
    // nothing after it removes the variable. limits: resource limits set in the child.
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            const std::string& outPath, const std::string& errPath,
            const std::vector<std::pair<int, rlim_t>>& limits = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void kill(int signal);
    // Waits until the program ends, at most timeoutMs; the outcome with both outputs.
    Outcome wait(int timeoutMs);
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int waitStatus_ = 0;
    std::string outPath_;
    std::string errPath_;
};

// Runs a program to its end through posix_spawn, which copies none of the test's memory, and a
// blocking wait, so that seconds (from the spawn to the end) is the program's own time. The
// outputs go to the files and are read into the outcome only after the clock has stopped.
Outcome runTimed(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                 const std::string& outPath, const std::string& errPath, double& seconds);

// The binaries under test.
std::string vyxdPath();
std::string vyxcliPath();

// The world of one test: fresh simulation folders for both libraries (traces on), a channel
// file, a log capture and the environment that hands all of that to the programs.
class Stage {
public:
    static constexpr const char* kReadyFile = "/tmp/vyxd_ready";
    static constexpr const char* kSocket = "/var/run/vyx/vyx.sock";
    static constexpr const char* kChannelFile = "/etc/vyxorant/vyxorant.json";

    Stage();
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    const std::string& vyxSim() const { return vyxSim_; }
    const std::string& qzSim() const { return qzSim_; }
    vyx::test::LogCapture& log() { return log_; }

    // Channel name -> its drop categories, as the channel file lists them.
    void writeChannels(const std::vector<std::pair<std::string, std::vector<std::string>>>& channels);
    void removeChannels();
    // Appends JSON lines to the library's feed as a writer beside the running daemon does
    // (appendDrops); text holds whole lines.
    void feed(const std::vector<std::string>& lines);
    void feedText(const std::string& text);
    std::vector<std::string> vyxTrace() const;
    std::vector<std::string> qzTrace() const;
    // FUNCTION STATUS [COUNT] lines for the library's fail file.
    void failVyx(const std::string& lines);

    // The environment of the programs (log capture preloaded, simulation folders) plus extra.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;

    // Starts vyxd and waits for its ready file; the process is ended by the destructor when
    // the test leaves it running.
    Process& startDaemon(const std::vector<std::string>& args = {}, const std::vector<std::string>& extraEnv = {},
                         bool waitReady = true, const std::vector<std::pair<int, rlim_t>>& limits = {});
    Process& daemon() { return *daemon_; }
    bool hasDaemon() const { return daemon_ != nullptr; }
    // Sends the signal and waits for the daemon's end.
    Outcome stopDaemon(int signal = 15, int timeoutMs = 5000);

    // Runs vyxcli to its end with the arguments.
    Outcome cli(const std::vector<std::string>& args, int timeoutMs = 30000);

private:
    vyx::test::LogCapture log_;
    // removed last, once the daemon is gone
    vyx::test::TempDir root_{"e2e"};
    std::string vyxSim_;
    std::string qzSim_;
    int runs_ = 0;
    std::unique_ptr<Process> daemon_;
};

// A raw drop line of the library's feed. fields: extra members, already JSON ("\"ingress_port\":5").
std::string rawDrop(const std::string& group, const std::string& packetHex, long sec, long nsec,
                    const std::string& fields = "");
// count raw L2 drops as feed lines, one per line: the same UDP frame on ingress port 1 with
// one reason, time stamps 1 ms apart from 1700000000.
std::string rawDropFeed(int count);
// The last library calls of a teardown with one channel (id 1) that carries L2 alone: the group
// disabled, unbound and de-initialised, the channel destroyed, the library released.
std::vector<std::string> oneL2ChannelTeardown();
// The newlines in text.
long long countLines(const std::string& text);
// An Ethernet/IPv4/UDP frame as hex: the addresses and ports given, padded to length bytes.
std::string udpFrame(const std::string& srcIp, const std::string& dstIp, int srcPort, int dstPort,
                     size_t length = 64);

// veth pairs swpN <-> vethN in the sandbox's namespace, removed by the destructor.
class Ports {
public:
    explicit Ports(int count);
    ~Ports();
    Ports(const Ports&) = delete;
    Ports& operator=(const Ports&) = delete;
    bool ok() const { return ok_; }

private:
    int count_;
    bool ok_ = true;
};

// Whether the test runs inside scripts/sandbox.sh.
bool sandboxed();

} // namespace e2e
