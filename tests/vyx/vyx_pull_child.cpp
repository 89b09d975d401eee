// One pull in a fresh process whose address space may grow by at most the MiB given, once the
// library is set up: a channel carrying the group, as the daemon sets it up. The exit status
// is the pull's status. Usage: vyx_pull_child MIB GROUP (the folder comes from VYX_SIM_DIR).
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "vyx_test_util.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 100;
    }
    const rlim_t headroom = static_cast<rlim_t>(std::strtoul(argv[1], nullptr, 10)) << 20;
    const uint32_t group = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    vyx::test::Session session;
    uint32_t channel = session.channel();
    if (session.initStatus() != VYX_STATUS_SUCCESS_E || channel == 0 || !session.bind(group, channel)) {
        return 101;
    }
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    rlimit cap{};
    cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
    if (setrlimit(RLIMIT_AS, &cap) != 0) {
        return 102;
    }
    // the records go nowhere: the pull's own memory is what is measured
    int status = static_cast<int>(vyx_user_channel_pull(channel));
    _exit(status);
}
