#pragma once

// Whole-file and byte helpers the test folders share.

#include <cstdint>
#include <string>
#include <vector>

namespace vyx {
namespace test {

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file's content (binary, no newline added).
void writeFile(const std::string& path, const std::string& content);
void appendFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
// The file's lines without their newlines; none when it cannot be read.
std::vector<std::string> readLines(const std::string& path);
// Removes the file, or the folder with everything below it; links are not followed.
void removeTree(const std::string& path);
// Creates the folder and every missing parent (mode 0755); existing ones are kept.
void makeDirs(const std::string& path);
// Each line followed by a newline, for readable comparisons of line lists.
std::string joinLines(const std::vector<std::string>& lines);
// The bytes of a text of hex digit pairs ("0a1b"); a last lone digit is ignored.
std::vector<uint8_t> fromHex(const std::string& hex);
// Lower-case hex digit pairs of the bytes, as fromHex reads them.
std::string toHex(const std::vector<uint8_t>& bytes);

} // namespace test
} // namespace vyx
