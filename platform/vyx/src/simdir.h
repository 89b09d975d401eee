#pragma once

#include <sys/types.h>

#include <string>

namespace vyx {
namespace sim {

// The simulation folder: VYX_SIM_DIR, or /var/run/vyx/sim when unset or empty.
std::string simDir();

struct FileSnapshot {
    bool exists = false;
    std::string content;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0644;
};

// A missing file (or folder) is not an error: exists stays false.
bool readFile(const std::string& path, FileSnapshot& out, std::string& error);
// Bytes of the same file (same device and inode) from offset on; false when the file was
// replaced or removed since the snapshot.
bool readSameFileFrom(const std::string& path, const FileSnapshot& snapshot, size_t offset, std::string& tail,
                      std::string& error, bool& replaced);
// Writes a temporary file beside path, syncs it and renames it over path.
bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode, std::string& error);
bool appendToFile(const std::string& path, const std::string& content, std::string& error);

// Appends one line to trace.log when that file exists.
void appendTrace(const std::string& line);

// Exclusive lock on the folder's drops.lock while a pull reads and rewrites the feed; writers
// may take it too (flock) to append without racing the rewrite. No lock when it cannot be made.
class FeedLock {
public:
    explicit FeedLock(const std::string& dir);
    ~FeedLock();
    FeedLock(const FeedLock&) = delete;
    FeedLock& operator=(const FeedLock&) = delete;

private:
    int fd_ = -1;
};

// Consults the fail file for the function: true with the status to return when this call
// must fail; a counted entry is used up by one.
bool takeInjectedFailure(const char* function, int& status);

}  // namespace sim
}  // namespace vyx
