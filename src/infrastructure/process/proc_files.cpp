/*
 * Lists the process ids in /proc and reads one of a process's files as bounded text. Failures give
 * an empty list or nothing, never an exception.
 */
#include "infrastructure/process/proc_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace vexa {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<pid_t> pid_from_name(const char* name) {
    // Only names that start with 1-9 pass, so "self", a leading zero, a sign or a space are
    // refused before strtol.
    if (*name < '1' || *name > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(name, &end, 10);
    // The whole name must be digits and must fit pid_t: "42" gives 42, while "42x" is refused.
    if (errno != 0 || *end != '\0' || value <= 0 || static_cast<pid_t>(value) != value) return std::nullopt;
    return static_cast<pid_t>(value);
}

}  // namespace

std::vector<pid_t> list_process_ids() {
    std::vector<pid_t> ids;
    std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc"));
    if (!dir) return ids;
    while (const dirent* entry = ::readdir(dir.get()))
        if (auto pid = pid_from_name(entry->d_name)) ids.push_back(*pid);
    return ids;
}

std::optional<std::string> read_proc_file(pid_t pid, const char* name, std::size_t limit) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    bool failed = false;
    // Stops at `limit`: with a limit of 5000, two reads of 4096 keep 4096 and then only 904.
    while (text.size() < limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = true;
        if (got <= 0) break;
        text.append(buffer, std::min(static_cast<std::size_t>(got), limit - text.size()));
    }
    ::close(fd);
    if (failed) return std::nullopt;
    return text;
}

}  // namespace vexa
