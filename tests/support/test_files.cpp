/*
 * Plain file, folder and hex helpers built on iostreams and POSIX calls. They report no errors:
 * failures give empty results or are ignored.
 */
#include "test_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vyx {
namespace test {

std::string readFile(const std::string& path)
{
    // A file that can't be opened gives an empty stream, so the result is an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    // Opening failures, such as a missing parent folder, are silently ignored.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void appendFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << content;
}

bool fileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    // getline drops each feed. "one\ntwo\nthree" gives three lines, and a trailing feed adds no
    // empty last line.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void removeTree(const std::string& path)
{
    struct stat st{};
    // lstat, so a symlink is unlinked instead of followed; a missing path returns at once.
    if (::lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    // Children are removed first because rmdir only removes an empty folder.
                    removeTree(path + "/" + name);
                }
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

void makeDirs(const std::string& path)
{
    // Starting at 1 skips the empty prefix of an absolute path. "a/b/c" makes "a", "a/b" and
    // "a/b/c", and mkdir errors for folders that already exist are ignored.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            ::mkdir(path.substr(0, pos).c_str(), 0755);
        }
    }
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    // The condition i + 1 < size drops a lone last digit. stoul throws on a pair that is not hex.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string toHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        // High nibble first, then the low one, so 0x1a becomes "1a".
        hex += digits[b >> 4];
        hex += digits[b & 0xf];
    }
    return hex;
}

} // namespace test
} // namespace vyx
