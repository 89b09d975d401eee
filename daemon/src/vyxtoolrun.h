#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The tool runner: runs a program such as ethtool or ip as a child of the daemon, bounded in
// time, and hands back what it printed.

// How long one tool run may take: a hung tool must not keep the daemon's one thread.
constexpr std::chrono::milliseconds kToolRunBound{5000};

// Set when the daemon is to end (from its signal handler): no tool starts any more, and a run
// under way is killed at once.
extern std::atomic<bool> toolRunsStopped;

// How one tool run went. Only a run that started and ended on its own with status 0 has an
// output; any other run has none, and failure says why ("exited with status 1", ...).
struct ToolRun {
    std::optional<std::string> output;
    std::string failure;
};

// Runs the program found through the search path, without a shell, each argument its own,
// and gives everything it wrote on its standard output; the standard error is not looked at.
// A run that outlasts the bound, or that toolRunsStopped cuts short, is killed with whatever
// it started, and the program is reaped.
ToolRun execCommand(const std::string& program, const std::vector<std::string>& args,
                    std::chrono::milliseconds bound = kToolRunBound);

// The program and its arguments, separated by blanks: how a run is named in the log.
std::string commandLine(const std::string& program, const std::vector<std::string>& args);
