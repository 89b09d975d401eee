#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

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

// A missing file (or folder) is not an error: exists stays false. The snapshot may be reused.
bool readFile(const std::string& path, FileSnapshot& out, std::string& error);

// Reads a file line by line through one buffer that is kept from file to file, so a large
// feed is never held whole.
class LineReader {
public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // A missing file (or folder) is no error: the reader then has no lines. Reading starts at
    // offset. A last line without its line feed is handed out only when wholeTail is set: a
    // writer may still be writing it.
    bool open(const std::string& path, std::string& error, size_t offset = 0, bool wholeTail = true);
    // The next line without its line feed; false at the end or on a read error (then error is
    // set).
    bool next(std::string_view& line, std::string& error);
    void close();
    // Closes and gives the read buffer back; lines handed out before are no longer valid.
    void release();

    bool exists() const { return exists_; }
    // Bytes of the lines handed out so far, from the offset on.
    size_t consumed() const { return consumed_; }

private:
    int fd_ = -1;
    bool exists_ = false;
    bool eof_ = false;
    bool wholeTail_ = true;
    std::string buffer_;
    size_t start_ = 0;
    size_t end_ = 0;
    size_t consumed_ = 0;
    std::string path_;
};
// Writes a temporary file beside path and renames it over path.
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
