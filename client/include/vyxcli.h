#pragma once

#include <iosfwd>
#include <set>
#include <string>

#include "usockseqpacket.h"

// Settings of one run, changed only by the command line.
extern std::string socketPath;
extern std::string requestCommand;
extern std::set<std::string> channelNames;
extern std::set<std::string> pcapOptions;
extern std::string requestType;
extern bool writePcap;
extern int timeoutSeconds;
extern const char* programName;

// The file the daemon creates once it serves requests.
extern const char* const daemonReadyFile;

// Usage text, on standard error.
void printHelp();

// Applies the command line to the settings. Returns -1 to go on with the request, otherwise
// the exit status (0 after -h, 1 after a bad option or value, already reported).
int parseOptions(int argc, char** argv);

// The request record built from the settings: "key=value" pairs separated by single blanks.
std::string buildRequest();

// 0 when the ready file exists, 1 when it is still missing after three tests a second apart.
int checkDaemonIsReady();

// Sends the request on the connected socket and copies every reply record to out as it
// arrives. True when the reply ended with the daemon's close and no record of it was cut;
// false, after one line on standard error, when the send failed, when the daemon closed the
// connection before any byte of a reply, when the reply ended by a time-out or a failed
// receive, or when records longer than the receive size lost their rest (what arrived is in
// out).
bool requestDaemon(USockSeqPacket& socket, std::ostream& out);

// Everything main does after storing programName; returns the exit status.
int runClient(int argc, char** argv);
