/* Replaces libc's syslog family. When VYX_LOG_CAPTURE names a file, each message is appended
 * to it as one line "<priority 0-7> <text>\n" with a single write(2) on an O_APPEND descriptor,
 * so several processes can share the file; a line feed in the text is written as "\n" and a
 * backslash as "\\". Without the variable, messages are dropped. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

/* glibc's fortified entry points, which the headers declare only under _FORTIFY_SOURCE */
void __syslog_chk(int pri, int flag, const char* fmt, ...);
void __vsyslog_chk(int pri, int flag, const char* fmt, va_list ap);

static char* expand_errno_marker(const char* fmt, int saved_errno)
{
    /* %m is syslog's own conversion: the text of the errno of the call */
    const char* err = strerror(saved_errno);
    size_t err_len = strlen(err);
    size_t cap = strlen(fmt) + 1;
    for (const char* p = fmt; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 'm') {
            cap += 2 * err_len;
        }
    }
    char* out = malloc(cap);
    if (out == NULL) {
        return NULL;
    }
    char* o = out;
    for (const char* p = fmt; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            *o++ = *p++;
            *o++ = *p;
        } else if (p[0] == '%' && p[1] == 'm') {
            for (size_t i = 0; i < err_len; ++i) {
                if (err[i] == '%') {
                    *o++ = '%';
                }
                *o++ = err[i];
            }
            ++p;
        } else {
            *o++ = *p;
        }
    }
    *o = '\0';
    return out;
}

static void capture(int pri, const char* fmt, va_list ap)
{
    const int saved_errno = errno;
    const char* path = getenv("VYX_LOG_CAPTURE");
    if (path == NULL || *path == '\0' || fmt == NULL) {
        errno = saved_errno;
        return;
    }
    if ((setlogmask(0) & LOG_MASK(LOG_PRI(pri))) == 0) {
        errno = saved_errno;
        return;
    }
    char* format = expand_errno_marker(fmt, saved_errno);
    if (format == NULL) {
        errno = saved_errno;
        return;
    }
    va_list measure;
    va_copy(measure, ap);
    const int text_len = vsnprintf(NULL, 0, format, measure);
    va_end(measure);
    if (text_len < 0) {
        free(format);
        errno = saved_errno;
        return;
    }
    char* text = malloc((size_t)text_len + 1);
    /* room for the priority, a blank, every character escaped, the line feed */
    char* line = malloc(2 * (size_t)text_len + 4);
    if (text != NULL && line != NULL) {
        vsnprintf(text, (size_t)text_len + 1, format, ap);
        size_t n = 0;
        line[n++] = (char)('0' + LOG_PRI(pri));
        line[n++] = ' ';
        for (int i = 0; i < text_len; ++i) {
            if (text[i] == '\n') {
                line[n++] = '\\';
                line[n++] = 'n';
            } else if (text[i] == '\\') {
                line[n++] = '\\';
                line[n++] = '\\';
            } else {
                line[n++] = text[i];
            }
        }
        line[n++] = '\n';
        const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t written;
            do {
                written = write(fd, line, n);
            } while (written < 0 && errno == EINTR);
            close(fd);
        }
    }
    free(line);
    free(text);
    free(format);
    errno = saved_errno;
}

void openlog(const char* ident, int option, int facility)
{
    (void)ident;
    (void)option;
    (void)facility;
}

void closelog(void) {}

void vsyslog(int pri, const char* fmt, va_list ap)
{
    capture(pri, fmt, ap);
}

void syslog(int pri, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    capture(pri, fmt, ap);
    va_end(ap);
}

void __vsyslog_chk(int pri, int flag, const char* fmt, va_list ap)
{
    (void)flag;
    capture(pri, fmt, ap);
}

void __syslog_chk(int pri, int flag, const char* fmt, ...)
{
    (void)flag;
    va_list ap;
    va_start(ap, fmt);
    capture(pri, fmt, ap);
    va_end(ap);
}
