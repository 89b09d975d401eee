#include <syslog.h>

#include <exception>

#include "vyxdaemon.h"

int main(int argc, char** argv) {
    programName = argc > 0 ? argv[0] : nullptr;
    try {
        return runDaemon(argc, argv);
    } catch (const std::exception& e) {
        // what failed while the objects were built
        syslog(LOG_ERR, "exception: %s", e.what());
        return 1;
    }
}
