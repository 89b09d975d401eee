#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vyx {
namespace sim {

// The simulation folder: VYX_SIM_DIR, or /var/run/vyx/sim when unset or empty.
std::string simDir();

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

// Appends content to path, creating the file when it is missing.
bool appendToFile(const std::string& path, const std::string& content, std::string& error);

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

}  // namespace sim
}  // namespace vyx
