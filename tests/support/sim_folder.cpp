/*
 * Implements the temporary folders and the drop-feed helpers declared beside it. TempDir makes a
 * unique folder with mkdtemp, and its file methods join a name to that path and hand it to the
 * shared file helpers. SimFolder is a TempDir that publishes its path in an environment variable
 * while it lives, and reads back the trace.log written by the library that uses the folder. The
 * drop feed is spread over drops.pending, numbered drops.taken.N parts whose read offsets
 * drops.state records, and drops.jsonl. pendingDrops joins these in that order, appendDrops adds
 * to drops.jsonl, and clearDrops deletes them all.
 */
#include "sim_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "test_files.h"

namespace vyx {
namespace test {

namespace {

std::string makeTempDir(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so prefix "vyx-sim" gives "/tmp/vyx-sim-XXXXXX". mkdtemp
    // fills in the X's in place, which is why the string's own buffer is passed and then returned.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create " + pattern);
    }
    return pattern;
}

// The file's bytes from offset on; none when it cannot be read. Feeds can be large.
std::string readFrom(const std::string& path, uint64_t offset)
{
    std::string bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd < 0) {
        return bytes;
    }
    // An offset at or past the end yields nothing. For example, a 100-byte file read from 40 asks
    // for 60 bytes, and the string shrinks to what pread returned, or to empty when it fails with
    // -1.
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > offset) {
        bytes.resize(static_cast<size_t>(st.st_size) - offset);
        ssize_t n = ::pread(fd, &bytes[0], bytes.size(), static_cast<off_t>(offset));
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    ::close(fd);
    return bytes;
}

// Offsets already taken in of the parts of the feed that pulls renamed aside, by sequence:
// those listed in drops.state, then any renamed aside but not recorded (read from the start).
std::map<uint64_t, uint64_t> takenParts(const std::string& dir)
{
    std::map<uint64_t, uint64_t> parts;
    uint64_t next = 0;
    // A missing drops.state reads as empty text, so only the scan below runs. A "next" line sets
    // next outright, while each part line only raises it. For example, "part 3 120" followed by
    // "next 2" leaves {3: 120} and next = 4.
    std::istringstream state(readFile(dir + "/drops.state"));
    for (std::string line; std::getline(state, line);) {
        std::istringstream words(line);
        std::string word;
        uint64_t seq = 0;
        uint64_t offset = 0;
        words >> word;
        if (word == "next") {
            words >> next;
        } else if (word == "part" && words >> seq >> offset) {
            parts[seq] = offset;
            next = std::max(next, seq + 1);
        }
    }
    // The scan stops at the first gap: with next = 4 and files .4, .5 and .7, only 4 and 5 are
    // added.
    while (fileExists(dir + "/drops.taken." + std::to_string(next))) {
        parts[next++] = 0;
    }
    return parts;
}

} // namespace

void appendDrops(const std::string& dir, const std::string& lines)
{
    // Empty text passes. It writes zero bytes, which equals its size, but the file is still
    // created.
    if (!lines.empty() && lines.back() != '\n') {
        throw std::invalid_argument("feed lines must end with a line feed");
    }
    const std::string path = dir + "/drops.jsonl";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    ssize_t n = ::write(fd, lines.data(), lines.size());
    // Kept before close, which may change errno.
    int error = errno;
    ::close(fd);
    // a second write could let another writer's line in between
    if (n != static_cast<ssize_t>(lines.size())) {
        throw std::runtime_error("short write to " + path + ": " + std::strerror(error));
    }
}

std::string pendingDrops(const std::string& dir)
{
    std::string text = readFrom(dir + "/drops.pending", 0);
    // The map runs in ascending sequence, so older parts come before newer ones.
    for (const auto& part : takenParts(dir)) {
        text += readFrom(dir + "/drops.taken." + std::to_string(part.first), part.second);
    }
    return text + readFrom(dir + "/drops.jsonl", 0);
}

void clearDrops(const std::string& dir)
{
    // Missing files make unlink fail, and that is ignored.
    for (const char* name : {"drops.jsonl", "drops.pending", "drops.state"}) {
        ::unlink((dir + "/" + name).c_str());
    }
    if (DIR* folder = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(folder)) {
            // Twelve is the length of "drops.taken.", so every numbered part matches, whatever its
            // suffix.
            if (std::strncmp(entry->d_name, "drops.taken.", 12) == 0) {
                ::unlink((dir + "/" + entry->d_name).c_str());
            }
        }
        ::closedir(folder);
    }
}

// makeTempDir throws on failure, so no TempDir exists without a folder.
TempDir::TempDir(const std::string& prefix) : path_(makeTempDir(prefix)) {}

TempDir::~TempDir()
{
    removeTree(path_);
}

void TempDir::write(const std::string& name, const std::string& content) const
{
    writeFile(file(name), content);
}

void TempDir::append(const std::string& name, const std::string& content) const
{
    appendFile(file(name), content);
}

std::string TempDir::read(const std::string& name) const
{
    return readFile(file(name));
}

bool TempDir::exists(const std::string& name) const
{
    return fileExists(file(name));
}

void TempDir::remove(const std::string& name) const
{
    ::unlink(file(name).c_str());
}

std::vector<std::string> TempDir::lines(const std::string& name) const
{
    return readLines(file(name));
}

// setenv with overwrite 1 replaces any earlier value, and the destructor unsets the variable
// rather than restoring that value.
SimFolder::SimFolder(const std::string& variable, SimTrace trace) : TempDir("vyx-sim"), variable_(variable)
{
    ::setenv(variable_.c_str(), path().c_str(), 1);
    if (trace == SimTrace::On) {
        // Writing an empty trace.log is what makes the library start tracing.
        clearTrace();
    }
}

SimFolder::~SimFolder()
{
    ::unsetenv(variable_.c_str());
}

std::vector<std::string> SimFolder::trace(const std::string& function) const
{
    std::vector<std::string> lines;
    for (std::string& line : readLines(file("trace.log"))) {
        // The name must be followed by a space. So "vyx_init" matches "vyx_init status=0" but not
        // "vyx_init_group status=1", and blank lines are dropped.
        if (!line.empty() && (function.empty() || line.compare(0, function.size() + 1, function + " ") == 0)) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::vector<std::string> SimFolder::calls() const
{
    std::vector<std::string> names;
    for (const std::string& line : trace()) {
        // A line without a space yields npos, and substr then keeps the whole line.
        names.push_back(line.substr(0, line.find(' ')));
    }
    return names;
}

void SimFolder::feed(const std::vector<std::string>& lines) const
{
    // joinLines ends every line with a feed, which satisfies appendDrops' check.
    appendDrops(path(), joinLines(lines));
}

void SimFolder::failNext(const std::string& function, int status) const
{
    // Replaces any earlier request. failNext("vyx_deinit", -3) writes "vyx_deinit -3 1\n".
    write("fail", function + " " + std::to_string(status) + " 1\n");
}

} // namespace test
} // namespace vyx
