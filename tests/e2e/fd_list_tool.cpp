// Stands in for ethtool and ip: appends to the file named by VYX_FD_LIST one line with its
// arguments and every descriptor it was started with ("N=TARGET"), then prints a link that is up.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        line += (i == 0 ? "" : " ") + std::string(argv[i]);
    }
    line += ":";
    // read before anything else is opened, and without the listing's own descriptor
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 1;
    }
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) {
            continue;
        }
        char target[PATH_MAX];
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
        line += " " + std::string(entry->d_name) + "=" + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?");
    }
    closedir(dir);
    line += "\n";

    const char* report = std::getenv("VYX_FD_LIST");
    if (report != nullptr) {
        const int fd = open(report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!write(fd, line.data(), line.size());
            close(fd);
        }
    }
    const char up[] = "\tLink detected: yes\n";
    (void)!write(STDOUT_FILENO, up, sizeof(up) - 1);
    return 0;
}
