#include <syslog.h>

/* Logs from inside a shared library, as libvyx.so does. */
void logcapture_testlib_log(int priority, const char* text)
{
    syslog(priority, "lib: %s", text);
}
