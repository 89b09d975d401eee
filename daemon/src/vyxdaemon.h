#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <swss/table.h>

#include "listener.h"
#include "vyxmanager.h"
#include "vyxtableconsumable.h"

// The flag file that tells clients the daemon serves requests.
extern const char* const daemonReadyFile;

// Settings of the run; the command line replaces them.
extern std::string socketPath;
extern int timeoutSeconds;
extern const char* programName;

// The loop's view of the object graph that main owns: every pointer is non-owning.
struct VyxDaemon {
    // Cleared from the signal handler, so it must stay lock-free.
    std::atomic<bool> running;
    int clientTimeout;
    VyxManager* manager;
    Listener* listener;
    int revision;
    VyxTableConsumable* vyxTable;
    VyxTableConsumable* vyxChannelTable;
    VyxTableConsumable* vyxQueueBufferThresholdConsumableTable;
    VyxTableConsumable* vyxQueueLatencyThresholdConsumableTable;
    VyxTableConsumable* vyxPgBufferThresholdConsumableTable;
    swss::Table* spareTable;
    // The descriptor of the connection being served, -1 between clients: a stop bounds its
    // time-outs, which ends the library's dump, whose writes go straight onto it.
    std::atomic<int> servedFd{-1};

    // Serves the table sources and, one at a time, the clients, until running is cleared.
    // Exceptions of every handler but handleVyxTable reach the caller. A stop lets the request
    // under way finish: its reply goes on while the client takes it in, and is cut once the
    // client took nothing in for a second, whatever the client time-out.
    void runMainLoop();
    // Removes the ready file and stops the loop; not for the signal handler.
    void shutdown();
    // Bounds every wait on the connection being served to a second; safe in a signal handler.
    void stopServing();
};
static_assert(std::atomic<bool>::is_always_lock_free, "running is written from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "servedFd is read from a signal handler");

// Detaches the daemon from the signal handler before it is deleted.
struct VyxDaemonRelease {
    void operator()(VyxDaemon* daemon) const;
};

// The one daemon object; the signal handler reaches it while it exists.
extern std::unique_ptr<VyxDaemon, VyxDaemonRelease> daemonInstance;

// Usage text, on standard error.
void printHelp();

// Applies the command line to the settings. Returns -1 to go on, otherwise the exit status
// (0 after -h, 1 after a bad option or value, already reported on standard error).
int parseOptions(int argc, char** argv);

// Reads KZR_REVISION (1 when unset) into revision. False, with the reason on standard error
// and in syslog, when the value holds no number that fits an int.
bool readRevision(int& revision);

// Handler of SIGINT and SIGTERM: only async-signal-safe work; the loop reports the signal.
void signalHandler(int signal);

// Everything main does after storing programName; returns the exit status.
int runDaemon(int argc, char** argv);
