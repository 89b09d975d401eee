/*
 * Makes a fresh temporary folder under TMPDIR, or /tmp when TMPDIR is unset or empty, and puts its
 * path in the named environment variable for as long as the object lives. Tests drop input files
 * there with write(), read trace.log back with trace(), optionally filtered by a leading function
 * name, and reset it with clearTrace(). Copying is deleted so that only one object unsets the
 * variable and deletes the folder.
 */
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vyx {
namespace test {

// A private simulation folder of a stand-in library, named in the library's environment
// variable while it lives; the library's trace.log is created at once.
class SimFolder {
public:
    explicit SimFolder(const std::string& variable) : variable(variable)
    {
        const char* tmp = std::getenv("TMPDIR");
        // With TMPDIR=/scratch the pattern is /scratch/vyx-mgr-XXXXXX; mkdtemp replaces the six
        // X's in place, so it gets a writable, NUL-terminated copy.
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vyx-mgr-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            // Thrown before the environment is touched, so a failed construction leaves the
            // variable as it was.
            throw std::runtime_error("cannot create " + pattern);
        }
        folder = name.data();
        // The 1 overwrites any value the variable already had.
        setenv(variable.c_str(), folder.c_str(), 1);
        write("trace.log", "");
    }
    // Unsets the variable, then unlinks each entry found directly in the folder and removes the
    // folder; the results of unlink and rmdir are not checked.
    ~SimFolder()
    {
        unsetenv(variable.c_str());
        DIR* dir = opendir(folder.c_str());
        if (dir != nullptr) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    unlink((folder + "/" + name).c_str());
                }
            }
            closedir(dir);
        }
        rmdir(folder.c_str());
    }
    SimFolder(const SimFolder&) = delete;
    SimFolder& operator=(const SimFolder&) = delete;

    void write(const std::string& name, const std::string& content) const
    {
        // Truncates any earlier content; binary mode writes the bytes as given.
        std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
        out << content;
    }

    // The trace lines of one function (every line when empty), in call order.
    std::vector<std::string> trace(const std::string& function = "") const
    {
        std::ifstream in(folder + "/trace.log");
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            // Matches only lines that begin with the name and a space, so "open" selects "open 3"
            // but not "openat 3"; a line shorter than that prefix compares unequal.
            if (function.empty() || line.compare(0, function.size() + 1, function + " ") == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    void clearTrace() const { write("trace.log", ""); }

private:
    std::string variable;
    std::string folder;
};

// Each line, the last included, ends with a newline; an empty vector gives an empty string.
inline std::string joinLines(const std::vector<std::string>& lines)
{
    std::ostringstream out;
    for (const auto& line : lines) {
        out << line << "\n";
    }
    return out.str();
}

} // namespace test
} // namespace vyx
