#include "sim_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "test_files.h"

namespace vyx {
namespace test {

namespace {

std::string makeTempDir(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create " + pattern);
    }
    return pattern;
}

} // namespace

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

SimFolder::SimFolder(const std::string& variable, SimTrace trace) : TempDir("vyx-sim"), variable_(variable)
{
    ::setenv(variable_.c_str(), path().c_str(), 1);
    if (trace == SimTrace::On) {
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
        names.push_back(line.substr(0, line.find(' ')));
    }
    return names;
}

void SimFolder::failNext(const std::string& function, int status) const
{
    write("fail", function + " " + std::to_string(status) + " 1\n");
}

} // namespace test
} // namespace vyx
