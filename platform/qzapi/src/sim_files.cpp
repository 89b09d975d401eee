/*
 * Finds the simulation folder from QZ_SIM_DIR and writes named state files into it. Each file is
 * replaced by writing a temporary file beside it and renaming that over the target. A write is
 * skipped without a warning when the folder does not exist. A failed write is logged through
 * warnOnce, while warn sends any message straight to syslog.
 */
#include "sim_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <simfiles/file_io.h>
#include <simfiles/warn_once.h>

namespace qzsim {

namespace {

const char* const kDefaultSimDir = "/var/run/vyx/qzsim";

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool replaceFile(const std::string& path, const std::string& text)
{
    // The process id in the temporary name keeps two processes that write the same file from
    // sharing one temporary, e.g. pid 4242 writes "state.tmp.4242".
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = simfiles::writeAll(fd, text.data(), text.size());
    // Close is checked as well, because a write error can first show up there; "&& ok" keeps an
    // earlier failure.
    ok = (::close(fd) == 0) && ok;
    // On any failure the temporary is removed and the target keeps its old content.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string simDir()
{
    const char* dir = std::getenv("QZ_SIM_DIR");
    // An empty value counts as unset.
    if (dir == nullptr || *dir == '\0') {
        return kDefaultSimDir;
    }
    return dir;
}

void warn(const std::string& message)
{
    ::syslog(LOG_WARNING, "qzapi: %s", message.c_str());
}

void writeStateFile(const std::string& dir, const std::string& name, const std::string& text)
{
    // A missing folder means the simulation files are not in use, so nothing is written and
    // nothing is reported.
    if (!isDirectory(dir)) {
        return;
    }
    std::string path = dir + "/" + name;
    if (!replaceFile(path, text)) {
        // The key is the full message, so the same failure is logged once per process, but a
        // different path or errno text is logged again.
        simfiles::warnOnce("qzapi", "cannot write " + path + ": " + std::strerror(errno));
    }
}

} // namespace qzsim
