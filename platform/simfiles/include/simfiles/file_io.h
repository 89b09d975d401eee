#pragma once

#include <sys/types.h>

#include <string>

namespace simfiles {

// "<what> <path>: <errno text>", for the syslog line of a failed file operation.
std::string systemError(const char* what, const std::string& path);

// Writes all of data, resuming after signals; false (errno set) on an error.
bool writeAll(int fd, const char* data, size_t size);

struct FileSnapshot {
    bool exists = false;
    std::string content;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0644;
};

// A missing file (or folder) is not an error: exists stays false. The snapshot may be reused.
bool readFile(const std::string& path, FileSnapshot& out, std::string& error);

// Writes a temporary file beside path and renames it over path.
bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode, std::string& error);

}  // namespace simfiles
