/* A program that knows nothing of the capture: logs argv[2] argv[1] times at LOG_INFO. */
#include <stdlib.h>
#include <syslog.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    const int count = atoi(argv[1]);
    openlog("logcapture_child", LOG_PID, LOG_DAEMON);
    for (int i = 0; i < count; ++i) {
        syslog(LOG_DAEMON | LOG_INFO, "%s %d", argv[2], i);
    }
    closelog();
    return 0;
}
