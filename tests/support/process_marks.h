#pragma once

// Finding a test's child processes in /proc: each carries a mark in its
// environment (NAME=value), inherited from the test that set it, so a test
// can say which processes are its own and whether any outlived what it tried.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/process/proc_files.h"

namespace vexa::test_support {

// Processes other than this one whose environment holds `name`=`value`.
inline std::vector<pid_t> processes_marked(const std::string& name, const std::string& value) {
    const std::string wanted = name + "=" + value;
    std::vector<pid_t> found;
    for (const pid_t pid : list_process_ids()) {
        if (pid == ::getpid()) continue;
        const auto text = read_proc_file(pid, "environ");
        if (!text) continue;  // gone meanwhile
        std::size_t start = 0;
        for (std::size_t end; (end = text->find('\0', start)) != std::string::npos; start = end + 1)
            if (text->compare(start, end - start, wanted) == 0) found.push_back(pid);
    }
    return found;
}

// Waits at most `bound` until no process carries the mark; answers those left.
inline std::vector<pid_t> marked_left_after(const std::string& name, const std::string& value,
                                            std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto left = processes_marked(name, value);
        if (left.empty() || std::chrono::steady_clock::now() >= until) return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Whether `pid` waits in execve now, its command line (as it was before the
// exec) holding `part`.
inline bool waits_in_exec(pid_t pid, const std::string& part) {
    const auto call = read_proc_file(pid, "syscall");
    if (!call || call->rfind(std::to_string(SYS_execve) + " ", 0) != 0) return false;
    const auto command = read_proc_file(pid, "cmdline");
    return command && command->find(part) != std::string::npos;
}

// The parent of `pid` as /proc says; nothing once it is gone.
inline std::optional<pid_t> parent_of(pid_t pid) {
    const auto text = read_proc_file(pid, "stat");
    if (!text) return std::nullopt;
    const auto close = text->rfind(')');
    if (close == std::string::npos || close + 4 >= text->size()) return std::nullopt;
    // ") S 1234 ...": the state, then the parent.
    return static_cast<pid_t>(std::strtol(text->c_str() + close + 4, nullptr, 10));
}

// Whether `pid` is a child of this process, or a child of one.
inline bool descends_from_this_process(pid_t pid) {
    for (int level = 0; level < 8; ++level) {
        const auto parent = parent_of(pid);
        if (!parent || *parent <= 1) return false;
        if (*parent == ::getpid()) return true;
        pid = *parent;
    }
    return false;
}

// Waits at most `bound` for a child of this process (or of one of them) to
// wait in execve; answers it.
inline std::optional<pid_t> descendant_in_exec(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        for (const pid_t pid : list_process_ids())
            if (waits_in_exec(pid, "") && descends_from_this_process(pid)) return pid;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waits at most `bound` until `pid` is gone from /proc (ended and reaped).
inline bool gone_within(pid_t pid, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (read_proc_file(pid, "stat")) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Waits at most `bound` for a process with the mark to wait in execve, its
// command line holding `part`; answers it.
inline std::optional<pid_t> marked_in_exec(const std::string& name, const std::string& value,
                                           const std::string& part, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        for (const pid_t pid : processes_marked(name, value))
            if (waits_in_exec(pid, part)) return pid;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace vexa::test_support
