/*
 * Builds one trace line in memory and appends it to trace.log in the given folder. Every method is
 * noexcept. A failed allocation sets broken_, after which finish writes nothing, so the traced
 * call goes on without its line.
 */
#include <simfiles/trace_line.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <simfiles/file_io.h>
#include <simfiles/warn_once.h>

namespace simfiles {

TraceLine::TraceLine(const char* library, const char* function) noexcept : library_(library)
{
    try {
        // Copying the name can throw on allocation failure, which marks the line broken.
        line_ = function;
    } catch (...) {
        broken_ = true;
    }
}

TraceLine& TraceLine::add(const char* key, const char* value) noexcept
{
    try {
        return add(key, std::string(value));
    } catch (...) {
        broken_ = true;
    }
    return *this;
}

TraceLine& TraceLine::add(const char* key, const std::string& value) noexcept
{
    try {
        line_ += ' ';
        line_ += key;
        line_ += '=';
        line_ += value;
    } catch (...) {
        broken_ = true;
    }
    return *this;
}

void TraceLine::finish(const std::string& dir, int64_t status) noexcept
{
    if (broken_) {
        return;
    }
    try {
        // one write per line, so lines of several writers never interleave
        std::string text = line_ + " status=" + std::to_string(status) + "\n";
        std::string path = dir + "/trace.log";
        // Without O_CREAT, tracing happens only while trace.log exists; a missing file returns
        // quietly.
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        bool written = writeAll(fd, text.data(), text.size());
        // errno is saved because close may change it before systemError reads it.
        int error = errno;
        ::close(fd);
        if (!written) {
            errno = error;
            warnOnce(library_, systemError("cannot write", path));
        }
    } catch (...) {
        // the call's status stands
    }
}

}  // namespace simfiles
