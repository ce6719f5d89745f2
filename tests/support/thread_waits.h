#pragma once

// What the threads of this process wait in, read from /proc: how a test sees
// a wait that the program tells nobody of (a call held by a mount that does
// not answer, a write waiting for another program's database lock).
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace vexa::test_support {

// Threads of this process that wait in the kernel for an answer of a FUSE mount.
inline std::size_t threads_waiting_on_fuse() {
    std::size_t waiting = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string where = read_file(task.path() / "wchan");
        waiting += where == "request_wait_answer" || where.find("fuse") != std::string::npos;
    }
    return waiting;
}

// Threads of this process, the caller left out, that sleep in a nanosleep.
// SQLite's busy handler sleeps between its tries of a lock another connection
// holds; in a test where nothing else of the program sleeps so, this counts
// the statements waiting for that lock.
inline std::size_t other_threads_sleeping() {
    const std::string self = std::to_string(::gettid());
    const std::string sleeps[] = {std::to_string(SYS_clock_nanosleep), std::to_string(SYS_nanosleep)};
    std::size_t sleeping = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (task.path().filename() == self) continue;
        const std::string call = read_file(task.path() / "syscall");
        const std::string number = call.substr(0, call.find(' '));
        sleeping += number == sleeps[0] || number == sleeps[1];
    }
    return sleeping;
}

}  // namespace vexa::test_support
