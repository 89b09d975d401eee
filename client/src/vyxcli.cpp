/*
 * Runs one client request. parseOptions fills the settings globals, the daemon's ready file is
 * tested, a USockSeqPacket is created, the request is checked against one record's size, the
 * time-out is set and the socket connected. requestDaemon then sends the single request record and
 * copies each reply record to standard output until the daemon closes. buildRequest reads only the
 * globals, so the size check and the send see the same text. Each failure ends with exit status 1
 * after one line of explanation.
 */
#include "vyxcli.h"

#include <getopt.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "logtext.h"
#include "timeoutoption.h"

// These defaults stand unless -s, -t or -a replace them; timeoutSeconds feeds both setTimeout and
// the time-out wording in reportFailure.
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

// Each failed test is followed by a one-second sleep, the last one included, so a missing ready
// file delays exit status 1 by about three seconds.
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

const char* name() {
    // The fallback covers calls made before main has stored argv[0].
    return programName != nullptr ? programName : "vyxcli";
}

// One line on standard error for a failed step; error is the errno the step left.
void reportFailure(const std::string& what, int error) {
    std::cerr << name() << ": " << what << " " << socketPath << ": ";
    // The time-out wording is used only while timeoutSeconds is positive; with 0 the same errno
    // prints as its plain strerror text.
    if ((error == EAGAIN || error == EWOULDBLOCK) && timeoutSeconds > 0) {
        std::cerr << "timed out after " << timeoutSeconds << " seconds (" << std::strerror(error) << ")";
    } else {
        std::cerr << std::strerror(error);
    }
    std::cerr << std::endl;
}

// Records of the reply that arrived cut to the receive size: their rest is lost.
struct CutRecords {
    // Only the first cut record's sizes are stored, so the message names that one and gives the
    // total separately.
    size_t count = 0;
    // the first one's sizes
    size_t recordBytes = 0;
    size_t receiveBytes = 0;
};

void reportCut(const CutRecords& cut) {
    std::cerr << name() << ": the reply of the daemon at " << socketPath << " lost bytes: a record of "
              << cut.recordBytes << " bytes was cut to the receive size of " << cut.receiveBytes << " bytes";
    // A single cut record gets no count in parentheses.
    if (cut.count > 1) {
        std::cerr << " (" << cut.count << " records were cut)";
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
    // Later command options overwrite requestCommand while channels keep accumulating: "-c a -d"
    // sends "request=dump channel=a type=raw".
    while ((option = getopt_long(argc, argv, "g:c:apms:t:dh", longOptions, nullptr)) != -1) {
        switch (option) {
        case 'g':
            requestCommand = "getchannels";
            break;
        case 'c':
            // Only the bare long form --channel gets here with no value; a short -c without one is
            // rejected by getopt_long as '?'.
            if (optarg == nullptr) {
                printHelp();
                return 1;
            }
            requestCommand = "pull";
            // A set: a repeated channel is sent once, and channels go out in sorted order, not
            // command-line order.
            channelNames.insert(optarg);
            break;
        case 'a':
            requestType = "aggregated";
            break;
        case 'p':
            writePcap = true;
            break;
        case 'm':
            // Recorded even without -p, but buildRequest sends pcap options only when writePcap is
            // set.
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
            // A value convertTimeout refuses ends the run with status 1 before anything is sent.
            if (!convertTimeout(optarg, timeoutSeconds)) {
                std::cerr << "invalid timeout passed: " << optarg << std::endl;
                return 1;
            }
            break;
        case 'h':
            printHelp();
            return 0;
        // Unknown options and short options missing their value arrive as '?', after getopt_long
        // has printed its own message.
        default:
            printHelp();
            return 1;
        }
    }
    return -1;
}

std::string buildRequest() {
    // Trace: "-c b -c a -p -m" gives "request=pull channel=a channel=b pcap=true
    // pcapOpt=no-metadata type=raw". With no command option the record begins "request= ".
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
        // Success of stat is taken as the file being present; its kind and content are not
        // checked.
        if (::stat(daemonReadyFile, &status) == 0) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 1;
}

bool requestDaemon(USockSeqPacket& socket, std::ostream& out) {
    const std::string request = buildRequest();
    // errno is read right after the failed send, before any other call can change it.
    if (!socket.send(request)) {
        reportFailure("failed to send the request to the daemon at", errno);
        return false;
    }
    syslog(LOG_DEBUG, "sent request \"%s\" to daemon", bytesForLog(request).c_str());

    // One buffer for every record, written out from where it was received: a fresh buffer
    // and text per record cost page faults each time glibc hands the memory back.
    std::vector<char> buffer(socket.receiveSize());
    // Counts cut records over the whole reply, so they can be reported once, at the end or after a
    // failed receive.
    CutRecords cut;
    // every reply of the daemon has bytes: a close before any is a request that was dropped
    bool replied = false;
    for (;;) {
        // The receive's own time-out (set with setTimeout) is the whole wait for the record: a
        // wait of its own before it would add as much again.
        const ssize_t length = socket.recvInto(buffer.data(), buffer.size());
        if (length < 0) {
            reportFailure("failed to read the reply from the daemon at", errno);
            // The cut report follows the failure line, so loss from earlier records is not hidden
            // by the failure.
            if (cut.count > 0) {
                reportCut(cut);
            }
            return false;
        }
        if (length == 0) {
            if (!replied) {
                std::cerr << name() << ": the daemon at " << socketPath << " closed the connection without a reply"
                          << std::endl;
                return false;
            }
            // A normal close still fails the run when any record lost bytes.
            if (cut.count > 0) {
                reportCut(cut);
                return false;
            }
            return true;
        }
        replied = true;
        size_t kept = static_cast<size_t>(length);
        if (kept > buffer.size()) {
            // Trace with a 65536-byte buffer and records of 70000 and 80000 bytes: the sizes
            // stored are 70000 and 65536, and count ends at 2.
            if (cut.count++ == 0) {
                cut.recordBytes = kept;
                cut.receiveBytes = buffer.size();
            }
            kept = buffer.size();
        }
        out.write(buffer.data(), static_cast<std::streamsize>(kept));
        // Flushing each record makes the reply appear as it arrives. A failed write stops the
        // loop, since the remaining records could not be delivered.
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
    // With SIGPIPE ignored, writing to a closed pipe or socket fails with an error instead of
    // ending the process, so the failure paths can report it.
    std::signal(SIGPIPE, SIG_IGN);

    // The ready test comes before the socket is created; when the daemon is not ready, nothing is
    // opened or sent.
    if (checkDaemonIsReady() != 0) {
        syslog(LOG_WARNING, "VYX daemon is not ready yet. CLI request was not sent");
        std::cout << "VYX daemon is not ready yet. Please try again in few seconds" << std::endl;
        return 1;
    }

    try {
        USockSeqPacket socket;
        // A descriptor of -1 means creation failed, and errno still holds that failure's cause.
        if (socket.getFd() == -1) {
            reportFailure("failed to create a socket for the daemon at", errno);
            return 1;
        }
        // The daemon reads one record of a request; a longer one would be answered cut.
        const size_t requestBytes = buildRequest().size();
        if (requestBytes > socket.recordSize()) {
            std::cerr << name() << ": the request of " << requestBytes << " bytes is longer than one record of "
                      << socket.recordSize() << " bytes; nothing was sent to the daemon at " << socketPath
                      << std::endl;
            return 1;
        }
        // The time-out is set before connect, so it is in place for every later send and receive.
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
