/*
 * Runs the daemon and client under test as child processes and builds the world they run in.
 * Process forks a child with its outputs sent to files, then polls it with waitpid until it ends
 * or a deadline passes; runTimed instead spawns and blocks for timing. Stage owns the simulation
 * folders, the channel file and at most one daemon Process, and hands every child the same
 * environment through mergedEnvironment. The feed helpers build JSON drop lines around a hex UDP
 * frame, and Ports creates veth pairs with the ip command.
 */
#include "sandbox.h"
#include "e2e_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

// The test process's own environment, which mergedEnvironment takes as its base.
extern char** environ;

namespace e2e {

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so an end by signal (or a shell that could not run)
    // becomes -1 rather than a status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long long vmFigure(pid_t pid, const std::string& name) {
    const std::string key = name + ":";
    for (const std::string& line : readLines("/proc/" + std::to_string(pid) + "/status")) {
        if (line.rfind(key, 0) == 0) {
            // The kernel gives these figures in kB; atoll skips the spaces after the colon and
            // stops at " kB", so "VmHWM:   2048 kB" gives 2097152.
            return std::atoll(line.c_str() + key.size()) * 1024;
        }
    }
    return 0;
}

bool sandboxed() {
    // Both are needed: the sandbox alone is not enough without root.
    return vyx::test::inSandbox() && ::geteuid() == 0;
}

std::string vyxdPath() {
    return VYXD_PATH;
}

std::string vyxcliPath() {
    return VYXCLI_PATH;
}

// ---- Process

namespace {

// The test's environment with the overrides applied, as NAME=VALUE texts.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    // A map keeps one value per name, so a later entry for the same name replaces an earlier one,
    // and the result comes out sorted by name.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) {
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const std::string& entry : extra) {
        const size_t eq = entry.find('=');
        // An override without '=' is ignored.
        if (eq == std::string::npos) {
            continue;
        }
        // "KZR_REVISION=" has nothing after '=', so the variable is removed rather than set to
        // empty.
        if (eq + 1 == entry.size()) {
            vars.erase(entry.substr(0, eq));
        } else {
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// The pointers point into texts, so texts must outlive the result and must not be changed
// meanwhile; the trailing nullptr ends the list as execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) {
        out.push_back(&t[0]);
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                 const std::string& outPath, const std::string& errPath,
                 const std::vector<std::pair<int, rlim_t>>& limits)
    : outPath_(outPath), errPath_(errPath) {
    // Local copies own the strings that argp and envp point into until execve.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(extraEnv);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    // fork rather than posix_spawn: the child may need resource limits first
    pid_ = ::fork();
    if (pid_ == -1) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        // Each output file is truncated, so a Process reusing a path starts from empty output.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 127 is the exit status the caller sees when the child cannot set up its files.
        if (in < 0 || out < 0 || err < 0) {
            ::_exit(127);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The child keeps only its three standard descriptors, so sockets or files the test holds
        // are not inherited by the program.
        for (int fd = 3; fd < 1024; ++fd) {
            ::close(fd);
        }
        // the test binary may block signals in its threads; the program starts clean
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        for (const auto& [resource, value] : limits) {
            // Soft and hard limits are both set to the value, so the program cannot raise them
            // again.
            rlimit limit{value, value};
            ::setrlimit(resource, &limit);
        }
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
}

Process::~Process() {
    // A child still running when the object goes is killed and reaped, so none is left behind.
    if (running()) {
        kill(SIGKILL);
        wait(5000);
    }
}

bool Process::running() {
    if (reaped_) {
        return false;
    }
    // WNOHANG returns the pid once the child has ended, 0 while it runs and -1 on error, which
    // reads as not running.
    const pid_t r = ::waitpid(pid_, &waitStatus_, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        return false;
    }
    return r == 0;
}

void Process::kill(int signal) {
    // After the reap the pid may belong to another process, so no signal is sent.
    if (!reaped_) {
        ::kill(pid_, signal);
    }
}

Outcome Process::wait(int timeoutMs) {
    const long long end = nowMs() + timeoutMs;
    // Polls every 5 ms until the child is reaped or the deadline passes.
    while (running() && nowMs() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Outcome outcome;
    // On a timeout ended stays false and status keeps -1.
    outcome.ended = reaped_;
    if (reaped_) {
        if (WIFEXITED(waitStatus_)) {
            outcome.exited = true;
            outcome.status = WEXITSTATUS(waitStatus_);
        } else if (WIFSIGNALED(waitStatus_)) {
            outcome.signal = WTERMSIG(waitStatus_);
        }
    }
    // The outputs are read even when the program still runs, giving what it has written so far.
    outcome.out = out();
    outcome.err = err();
    return outcome;
}

std::string Process::out() const {
    return readFile(outPath_);
}

std::string Process::err() const {
    return readFile(errPath_);
}

Outcome runTimed(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                 const std::string& outPath, const std::string& errPath, double& seconds) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(extraEnv);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // the program starts with no signal blocked and SIGPIPE at its default, as Process does
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    // SIGPIPE goes back to its default action in the child.
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    Outcome outcome;
    const long long start = nowMs();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
    }
    int status = 0;
    // A blocking wait4 also fills outcome.usage; it is repeated only when a signal interrupts it.
    while (::wait4(pid, &status, 0, &outcome.usage) == -1 && errno == EINTR) {
    }
    // The clock stops before the outputs are read, so reading them is not counted.
    seconds = static_cast<double>(nowMs() - start) / 1000.0;
    outcome.ended = true;
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    outcome.out = readFile(outPath);
    outcome.err = readFile(errPath);
    return outcome;
}

// ---- Stage

Stage::Stage() {
    vyxSim_ = root_.file("vyxsim");
    qzSim_ = root_.file("qzsim");
    // Each folder starts with an empty trace.log, so vyxTrace and qzTrace read only this test's
    // calls.
    makeDirs(vyxSim_);
    makeDirs(qzSim_);
    writeFile(vyxSim_ + "/trace.log", "");
    writeFile(qzSim_ + "/trace.log", "");
    // Folders the daemon expects for its socket, logs and channel file.
    makeDirs("/var/run/vyx");
    makeDirs("/var/log/brevalon/vyx");
    makeDirs("/etc/vyxorant");
    ::unlink(kReadyFile);
    ::unlink(kChannelFile);
    ::unlink(kSocket);
}

Stage::~Stage() {
    if (daemon_ && daemon_->running()) {
        daemon_->kill(SIGTERM);
        // SIGTERM first gives the daemon a chance to end in order; if it still runs, the Process
        // destructor kills it with SIGKILL.
        daemon_->wait(3000);
    }
    // Reset before root_ is destroyed, so the folder goes only once the daemon is gone.
    daemon_.reset();
    ::unlink(kReadyFile);
    ::unlink(kChannelFile);
}

void Stage::writeChannels(const std::vector<std::pair<std::string, std::vector<std::string>>>& channels) {
    std::string text = "# channels of the test\n{\n  \"vyxorant\": {\n    \"channels\": {\n";
    for (size_t i = 0; i < channels.size(); ++i) {
        text += "      \"" + channels[i].first + "\": { \"drop_category_list\": [";
        for (size_t j = 0; j < channels[i].second.size(); ++j) {
            // With ("l2", {"L2"}) this writes "l2": { "drop_category_list": ["L2"] }; commas go
            // only between items.
            text += (j > 0 ? ", \"" : "\"") + channels[i].second[j] + "\"";
        }
        // A comma follows every channel except the last.
        text += std::string("] }") + (i + 1 < channels.size() ? "," : "") + "\n";
    }
    text += "    }\n  }\n}\n";
    writeFile(kChannelFile, text);
}

void Stage::removeChannels() {
    ::unlink(kChannelFile);
}

void Stage::feed(const std::vector<std::string>& lines) {
    feedText(vyx::test::joinLines(lines));
}

void Stage::feedText(const std::string& text) {
    appendDrops(vyxSim_, text);
}

std::vector<std::string> Stage::vyxTrace() const {
    return readLines(vyxSim_ + "/trace.log");
}

std::vector<std::string> Stage::qzTrace() const {
    return readLines(qzSim_ + "/trace.log");
}

void Stage::failVyx(const std::string& lines) {
    writeFile(vyxSim_ + "/fail", lines);
}

std::vector<std::string> Stage::environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> env = {
        std::string("LD_PRELOAD=") + VYX_LOGCAPTURE_LIB,
        "VYX_LOG_CAPTURE=" + log_.path(),
        "VYX_SIM_DIR=" + vyxSim_,
        "QZ_SIM_DIR=" + qzSim_,
        "KZR_REVISION=",
        "TZ=UTC",
    };
    // The extras come after the defaults, and mergedEnvironment lets the later entry win, so a
    // test can override TZ or any default.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

Process& Stage::startDaemon(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                            bool waitReady, const std::vector<std::pair<int, rlim_t>>& limits) {
    // Only one daemon at a time: a running one is killed and reaped before the next starts.
    if (daemon_ && daemon_->running()) {
        daemon_->kill(SIGKILL);
        daemon_->wait(3000);
    }
    std::vector<std::string> argv = {vyxdPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    // runs_ is shared with cli, so every run gets its own output files, such as vyxd3.out and
    // vyxd3.err.
    const std::string tag = root_.file("vyxd") + std::to_string(++runs_);
    daemon_ = std::make_unique<Process>(argv, environment(extraEnv), tag + ".out", tag + ".err", limits);
    if (waitReady) {
        const long long end = nowMs() + 10000;
        // Stops waiting at the ready file, at the daemon's end or after 10 s; the caller cannot
        // tell which from the return value.
        while (!fileExists(kReadyFile) && daemon_->running() && nowMs() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return *daemon_;
}

Outcome Stage::stopDaemon(int signal, int timeoutMs) {
    // Needs a daemon started before.
    daemon_->kill(signal);
    return daemon_->wait(timeoutMs);
}

Outcome Stage::cli(const std::vector<std::string>& args, int timeoutMs) {
    std::vector<std::string> argv = {vyxcliPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string tag = root_.file("vyxcli") + std::to_string(++runs_);
    Process client(argv, environment(), tag + ".out", tag + ".err");
    Outcome outcome = client.wait(timeoutMs);
    // On a timeout the client is killed, but the outcome still reports ended false with what it
    // had written.
    if (!outcome.ended) {
        client.kill(SIGKILL);
        client.wait(2000);
    }
    return outcome;
}

// ---- feed lines and frames

std::string rawDrop(const std::string& group, const std::string& packetHex, long sec, long nsec,
                    const std::string& fields) {
    std::string line = "{\"group\":\"" + group + "\",\"packet\":\"" + packetHex + "\",\"timestamp\":{\"sec\":" +
                       std::to_string(sec) + ",\"nsec\":" + std::to_string(nsec) + "}";
    if (!fields.empty()) {
        line += "," + fields;
    }
    return line + "}";
}

std::string rawDropFeed(int count) {
    const std::string frame = udpFrame("10.1.1.1", "10.2.2.2", 53, 4242, 64);
    std::string feed;
    // About 300 bytes per line is reserved, so large feeds need few reallocations.
    feed.reserve(static_cast<size_t>(count) * 300);
    for (int i = 0; i < count; ++i) {
        // Drop 1500 gets sec 1700000001 and nsec 500000000: a new second every 1000 drops.
        feed += rawDrop("L2", frame, 1700000000 + i / 1000, (i % 1000) * 1000000L,
                        "\"ingress_port\":1,\"reason\":{\"id\":7,\"description\":\"Source MAC is multicast\","
                        "\"severity\":2,\"action\":\"Check the sender\"}") +
                "\n";
    }
    return feed;
}

std::vector<std::string> oneL2ChannelTeardown() {
    return {
        "vyx_drop_reason_group_disable group=3 params=null status=0",
        "vyx_drop_reason_group_unbind group=3 status=0",
        "vyx_drop_reason_group_deinit group=3 status=0",
        "vyx_user_channel_destroy channel=1 status=0",
        "vyx_deinit status=0",
    };
}

long long countLines(const std::string& text) {
    long long n = 0;
    for (char c : text) {
        // A last line without a newline is not counted.
        n += c == '\n' ? 1 : 0;
    }
    return n;
}

std::string udpFrame(const std::string& srcIp, const std::string& dstIp, int srcPort, int dstPort, size_t length) {
    // At least 42 bytes: 14 of Ethernet, 20 of IPv4 and 8 of UDP headers; the rest is zero
    // padding.
    std::vector<uint8_t> f(std::max<size_t>(length, 42), 0);
    const uint8_t dmac[6] = {0x00, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
    const uint8_t smac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(&f[0], dmac, 6);
    std::memcpy(&f[6], smac, 6);
    // EtherType 0x0800 marks IPv4.
    f[12] = 0x08;
    f[13] = 0x00;
    const size_t ipLength = f.size() - 14;
    // Version 4 with a five-word header, no options.
    f[14] = 0x45;
    // The IPv4 total length counts everything after the Ethernet header: 50 for a 64-byte frame.
    f[16] = static_cast<uint8_t>(ipLength >> 8);
    f[17] = static_cast<uint8_t>(ipLength & 0xff);
    f[22] = 64;
    // TTL 64; protocol 17 is UDP. Checksums stay zero.
    f[23] = 17;
    in_addr a{};
    ::inet_pton(AF_INET, srcIp.c_str(), &a);
    std::memcpy(&f[26], &a, 4);
    ::inet_pton(AF_INET, dstIp.c_str(), &a);
    std::memcpy(&f[30], &a, 4);
    f[34] = static_cast<uint8_t>(srcPort >> 8);
    f[35] = static_cast<uint8_t>(srcPort & 0xff);
    f[36] = static_cast<uint8_t>(dstPort >> 8);
    f[37] = static_cast<uint8_t>(dstPort & 0xff);
    // The UDP length counts from the UDP header on: 30 for a 64-byte frame.
    const size_t udpLength = f.size() - 34;
    f[38] = static_cast<uint8_t>(udpLength >> 8);
    f[39] = static_cast<uint8_t>(udpLength & 0xff);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Two lowercase hex digits per byte, high nibble first.
    for (uint8_t b : f) {
        hex += digits[b >> 4];
        hex += digits[b & 0xf];
    }
    return hex;
}

// ---- Ports

Ports::Ports(int count) : count_(count) {
    for (int i = 1; i <= count_; ++i) {
        const std::string n = std::to_string(i);
        if (shell("ip link add swp" + n + " type veth peer name veth" + n + " && ip link set veth" + n +
                  " up && ip link set swp" + n + " up") != 0) {
            // A failed pair marks the set as not ok but the loop still tries the others.
            ok_ = false;
        }
    }
}

Ports::~Ports() {
    for (int i = 1; i <= count_; ++i) {
        // Deleting one end of a veth pair removes its peer too; errors are silenced since a pair
        // may never have been made.
        shell("ip link del swp" + std::to_string(i) + " 2>/dev/null");
    }
}

} // namespace e2e
