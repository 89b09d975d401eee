#include "vyxcli.h"

#include <getopt.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include <swss/select.h>

#include "timeoutoption.h"

std::string socketPath = "/var/run/vyx/vyx.sock";
std::string requestCommand;
std::set<std::string> channelNames;
std::set<std::string> pcapOptions;
std::string requestType = "raw";
bool writePcap = false;
int timeoutSeconds = 15;
const char* programName = nullptr;

const char* const daemonReadyFile = "/tmp/vyxd_ready";

namespace {

constexpr int readyChecks = 3;

// Long options that take a value use optional_argument so that only --name=VALUE carries
// one; the bare form is then refused like a short option without its value.
const option longOptions[] = {
    {"getchannels", optional_argument, nullptr, 'g'},
    {"channel", optional_argument, nullptr, 'c'},
    {"aggregated", no_argument, nullptr, 'a'},
    {"pcap", no_argument, nullptr, 'p'},
    {"no_metadata", no_argument, nullptr, 'm'},
    {"socket", optional_argument, nullptr, 's'},
    {"timeout", optional_argument, nullptr, 't'},
    {"dump", no_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The select's wait in milliseconds: no limit for a negative timeout, and no overflow.
int waitMilliseconds() {
    if (timeoutSeconds < 0) {
        return -1;
    }
    const long long milliseconds = static_cast<long long>(timeoutSeconds) * 1000;
    return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

const char* name() {
    return programName != nullptr ? programName : "vyxcli";
}

// One line on standard error for a failed step; error is the errno the step left.
void reportFailure(const std::string& what, int error) {
    std::cerr << name() << ": " << what << " " << socketPath << ": ";
    if (error == EAGAIN || error == EWOULDBLOCK) {
        std::cerr << "timed out after " << timeoutSeconds << " seconds (" << std::strerror(error) << ")";
    } else {
        std::cerr << std::strerror(error);
    }
    std::cerr << std::endl;
}

} // namespace

void printHelp() {
    std::cerr << "Usage: " << name() << "[OPTIONS]\n\n"
              << "    Options:\n"
              << "     -h --help             Print this help message\n"
              << "     -c --channel name     Vyxorant channel name\n"
              << "     -p --pcap             Write pcap file with dropped packets\n"
              << "     -m --no_metadata      Write the pcap file without metadata\n"
              << "     -a --aggregated       Pull Aggregated packets\n"
              << "     -d --dump             Write vyxorant dump to stdout\n"
              << "     -s --socket path      UNIX socket file path\n"
              << "     -t --timeout seconds  Client connection timeout\n"
              << "\n";
    std::cerr.flush();
}

int parseOptions(int argc, char** argv) {
    int option = 0;
    while ((option = getopt_long(argc, argv, "g:c:apms:t:dh", longOptions, nullptr)) != -1) {
        switch (option) {
        case 'g':
            requestCommand = "getchannels";
            break;
        case 'c':
            if (optarg == nullptr) {
                printHelp();
                return 1;
            }
            requestCommand = "pull";
            channelNames.insert(optarg);
            break;
        case 'a':
            requestType = "aggregated";
            break;
        case 'p':
            writePcap = true;
            break;
        case 'm':
            pcapOptions.insert("no-metadata");
            break;
        case 'd':
            requestCommand = "dump";
            break;
        case 's':
            if (optarg == nullptr) {
                printHelp();
                return 1;
            }
            socketPath = optarg;
            break;
        case 't':
            if (optarg == nullptr) {
                printHelp();
                return 1;
            }
            if (!convertTimeout(optarg, timeoutSeconds)) {
                std::cerr << "invalid timeout passed: " << optarg << std::endl;
                return 1;
            }
            break;
        case 'h':
            printHelp();
            return 0;
        default:
            printHelp();
            return 1;
        }
    }
    return -1;
}

std::string buildRequest() {
    std::string request = "request=" + requestCommand;
    for (const std::string& channel : channelNames) {
        request += " channel=" + channel;
    }
    if (writePcap) {
        request += " pcap=true";
        for (const std::string& option : pcapOptions) {
            request += " pcapOpt=" + option;
        }
    }
    request += " type=" + requestType;
    return request;
}

int checkDaemonIsReady() {
    for (int check = 0; check < readyChecks; ++check) {
        struct stat status;
        if (::stat(daemonReadyFile, &status) == 0) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 1;
}

bool requestDaemon(USockSeqPacket& socket, std::ostream& out) {
    const std::string request = buildRequest();
    if (!socket.send(request)) {
        reportFailure("failed to send the request to the daemon at", errno);
        return false;
    }
    syslog(LOG_DEBUG, "sent request \"%s\" to daemon", request.c_str());

    swss::Select select;
    select.addSelectable(&socket);
    for (;;) {
        swss::Selectable* ready = nullptr;
        select.select(&ready, waitMilliseconds());
        std::string record;
        if (!socket.recv(record)) {
            reportFailure("failed to read the reply from the daemon at", errno);
            return false;
        }
        if (record.empty()) {
            return true;
        }
        out.write(record.data(), static_cast<std::streamsize>(record.size()));
        out.flush();
        if (!out) {
            std::cerr << name() << ": failed to write the reply of the daemon at " << socketPath
                      << " to standard output" << std::endl;
            return false;
        }
    }
}

int runClient(int argc, char** argv) {
    const int status = parseOptions(argc, argv);
    if (status >= 0) {
        return status;
    }
    std::signal(SIGPIPE, SIG_IGN);

    if (checkDaemonIsReady() != 0) {
        syslog(LOG_WARNING, "VYX daemon is not ready yet. CLI request was not sent");
        std::cout << "VYX daemon is not ready yet. Please try again in few seconds" << std::endl;
        return 1;
    }

    try {
        USockSeqPacket socket;
        if (socket.getFd() == -1) {
            reportFailure("failed to create a socket for the daemon at", errno);
            return 1;
        }
        socket.setTimeout(timeoutSeconds);
        // connect reports nothing itself and leaves errno alone when it succeeds.
        errno = 0;
        socket.connect(socketPath);
        if (errno != 0) {
            reportFailure("failed to connect to the daemon at", errno);
            return 1;
        }
        return requestDaemon(socket, std::cout) ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
}
