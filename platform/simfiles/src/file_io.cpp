#include <simfiles/file_io.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace simfiles {

namespace {

// Reads straight into the string's own storage, growing it as the file turns out longer.
bool readAll(int fd, std::string& out)
{
    size_t used = out.size();
    while (true) {
        if (out.size() - used < 65536) {
            out.resize(std::max({out.capacity(), out.size() * 2, used + 65536}));
        }
        ssize_t n = ::read(fd, &out[used], out.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            out.resize(used);
            return false;
        }
        if (n == 0) {
            out.resize(used);
            return true;
        }
        used += static_cast<size_t>(n);
    }
}

}  // namespace

std::string systemError(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readFile(const std::string& path, FileSnapshot& out, std::string& error)
{
    // clear() keeps the buffer, so a reused snapshot does not touch fresh memory again
    out.exists = false;
    out.content.clear();
    out.dev = 0;
    out.ino = 0;
    out.mode = 0644;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return true;
        }
        error = systemError("cannot open", path);
        return false;
    }
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        out.dev = st.st_dev;
        out.ino = st.st_ino;
        out.mode = st.st_mode & 07777;
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            // one read past the end finds the end of the file without another allocation
            out.content.reserve(static_cast<size_t>(st.st_size) + 65536);
        }
        ok = readAll(fd, out.content);
    }
    if (!ok) {
        error = systemError("cannot read", path);
    }
    ::close(fd);
    out.exists = ok;
    return ok;
}

bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode, std::string& error)
{
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = systemError("cannot create", tmp);
        return false;
    }
    bool ok = writeAll(fd, content.data(), content.size());
    // rename alone is atomic against a crash of the process; the folder lives on tmpfs, so
    // an fsync would buy nothing there and stall pulls on disk-backed test folders
    ok = ok && ::fchmod(fd, mode) == 0;
    if (!ok) {
        error = systemError("cannot write", tmp);
    }
    if (::close(fd) != 0 && ok) {
        error = systemError("cannot write", tmp);
        ok = false;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        error = systemError("cannot rename onto", path);
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
    }
    return ok;
}

}  // namespace simfiles
