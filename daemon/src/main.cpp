#include <syslog.h>

#include <exception>

#include <Logger.h>

#include "vyxdaemon.h"

int main(int argc, char** argv) {
    programName = argc > 0 ? argv[0] : nullptr;
    // PcapPlusPlus would write a line to standard error for every frame it cannot parse
    pcpp::Logger::getInstance().suppressLogs();
    try {
        return runDaemon(argc, argv);
    } catch (const std::exception& e) {
        // what failed while the objects were built
        syslog(LOG_ERR, "exception: %s", e.what());
        return 1;
    }
}
