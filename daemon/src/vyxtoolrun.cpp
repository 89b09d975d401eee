#include "vyxtoolrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

std::atomic<bool> toolRunsStopped{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

namespace {

class FileActions {
public:
    FileActions() { ok = posix_spawn_file_actions_init(&actions) == 0; }
    ~FileActions()
    {
        if (ok) {
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    bool ok;
    posix_spawn_file_actions_t actions;
};

class SpawnAttr {
public:
    SpawnAttr() { ok = posix_spawnattr_init(&attr) == 0; }
    ~SpawnAttr()
    {
        if (ok) {
            posix_spawnattr_destroy(&attr);
        }
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;

    bool ok;
    posix_spawnattr_t attr;
};

class Fd {
public:
    explicit Fd(int fd = -1) : fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    void reset()
    {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    int fd;
};

// A descriptor that becomes readable when the child ends, so the wait for it needs no polling
// loop; -1 where the kernel offers none.
int childExitFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void reap(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::string commandLine(const std::string& program, const std::vector<std::string>& args)
{
    std::string line = program;
    for (const auto& arg : args) {
        line += " " + arg;
    }
    return line;
}

ToolRun execCommand(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    if (toolRunsStopped) {
        return {std::nullopt, "stopped for shutdown"};
    }
    const Clock::time_point deadline = Clock::now() + bound;
    const auto notStarted = [](int error) { return ToolRun{std::nullopt, std::string("cannot be started: ") + strerror(error)}; };

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return notStarted(errno);
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);

    FileActions files;
    SpawnAttr attr;
    if (!files.ok || !attr.ok) {
        return notStarted(ENOMEM);
    }
    posix_spawn_file_actions_adddup2(&files.actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // The daemon ignores SIGPIPE; the tool gets the default actions and an open signal mask.
    // A group of its own lets a hung tool be killed together with whatever it started.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigdefault(&attr.attr, &defaults);
    posix_spawnattr_setsigmask(&attr.attr, &noMask);
    posix_spawnattr_setpgroup(&attr.attr, 0);
    posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawnError = posix_spawnp(&pid, program.c_str(), &files.actions, &attr.attr, argv.data(), environ);
    if (spawnError != 0) {
        return notStarted(spawnError);
    }
    // only the child may hold the write end, or the read below never sees the end
    writeEnd.reset();
    Fd exitFd(childExitFd(pid));

    std::string output;
    bool outputEnded = false;
    bool reaped = false;
    bool statusKnown = false;
    int status = 0;
    // the group id outlives a reaped tool for as long as a helper it started still runs
    auto killRun = [&pid, &reaped]() {
        kill(-pid, SIGKILL);
        if (!reaped) {
            reap(pid);
            reaped = true;
        }
    };
    // memory that runs out while the output is taken in must not leave the tool behind
    struct KillOnUnwind {
        decltype(killRun)& kill;
        bool armed = true;
        ~KillOnUnwind()
        {
            if (armed) {
                kill();
            }
        }
    } guard{killRun};
    char buffer[4096];
    while (!outputEnded || !reaped) {
        const Clock::duration left = deadline - Clock::now();
        if (toolRunsStopped) {
            killRun();
            syslog(LOG_NOTICE, "Command stopped for shutdown and killed: %s", commandLine(program, args).c_str());
            return {std::nullopt, "stopped for shutdown"};
        }
        if (left <= Clock::duration::zero()) {
            killRun();
            syslog(LOG_WARNING, "Command timed out after %lld ms and was killed: %s",
                   static_cast<long long>(bound.count()), commandLine(program, args).c_str());
            return {std::nullopt, "timed out after " + std::to_string(bound.count()) + " ms"};
        }

        pollfd fds[2];
        nfds_t count = 0;
        if (!outputEnded) {
            fds[count++] = {readEnd.fd, POLLIN, 0};
        }
        if (!reaped && exitFd.fd >= 0) {
            fds[count++] = {exitFd.fd, POLLIN, 0};
        }
        // a stop is seen within a slice; without an exit descriptor the tool's end is looked
        // for every few milliseconds once its output has ended
        const auto slice = std::chrono::milliseconds(outputEnded && exitFd.fd < 0 ? 2 : 100);
        const auto wait = std::min<std::chrono::milliseconds>(slice, std::chrono::ceil<std::chrono::milliseconds>(left));
        if (poll(fds, count, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
            const std::string reason = strerror(errno);
            killRun();
            syslog(LOG_WARNING, "Waiting for a command failed, killed: %s: %s", commandLine(program, args).c_str(),
                   reason.c_str());
            return {std::nullopt, "waiting for it failed: " + reason};
        }
        if (!outputEnded && fds[0].revents != 0) {
            const ssize_t n = read(readEnd.fd, buffer, sizeof(buffer));
            if (n > 0) {
                output.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                outputEnded = true;
                readEnd.reset();
            }
        }
        if (!reaped) {
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            statusKnown = ended == pid;
            // a SIGCHLD ignored since the daemon's start reaps the tool on its own, status and all
            reaped = statusKnown || (ended < 0 && errno == ECHILD);
        }
    }
    guard.armed = false;
    if (!statusKnown) {
        return {std::nullopt, "its exit status is unknown"};
    }
    if (WIFSIGNALED(status)) {
        return {std::nullopt, "ended by signal " + std::to_string(WTERMSIG(status))};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {std::nullopt, "exited with status " + std::to_string(WEXITSTATUS(status))};
    }
    return {std::move(output), std::string()};
}
