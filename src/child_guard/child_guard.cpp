// vexa-child-guard: runs one program for Vexa GUI so that the program and
// everything it starts end when Vexa GUI ends, a crash or kill -9 included.
//
//   vexa-child-guard <pid of Vexa GUI> <program> [arguments...]
//
// Started as the leader of a new process group, with descriptor 3 the write
// end of Vexa GUI's start report; descriptor 4, when open, is the folder the
// program runs in. The guard arms its parent-death signal, starts the program
// in its own group and waits. When its parent goes (the
// signal, or a look once a second that finds another parent), it kills the
// whole group (itself included), so the program's own children (ffmpeg
// during a merge, any grandchild) go too. Otherwise it ends as the
// program ended: the same exit code, or the same signal.
//
// A failed start of the program reaches Vexa GUI through descriptor 3 as the
// errno value, as from a failed exec of its own child. The program's folder is
// entered in the guard's child, just before the exec: on a network mount that
// change can wait, and only that child waits with it (Vexa GUI gives the start
// up after its limit and kills the child). Once in the folder, the child says
// so on descriptor 3 (kFolderEntered), so that a start that does not answer
// tells whether its folder was what held it. Only the C library is used, so
// the guard costs a few hundred kilobytes per download.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "start_report.h"

namespace {

using vexa::child_guard::kFolderEntered;
using vexa::child_guard::kFolderFd;
using vexa::child_guard::kReportFd;
constexpr int kCannotStart = 127;

[[noreturn]] void report_and_exit(int error) {
    (void)!::write(kReportFd, &error, sizeof(error));
    ::_exit(kCannotStart);
}

bool parse_pid(const char* text, pid_t& pid) {
    char* end = nullptr;
    errno = 0;
    long value = ::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 1) return false;
    pid = static_cast<pid_t>(value);
    return pid == value;
}

// Ends this process the way the program ended.
[[noreturn]] void end_like(int status) {
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    const int signal = WTERMSIG(status);
    // The program's crash is already told by this status; no core of ours.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // a signal whose default is to go on
}

}  // namespace

int main(int argc, char** argv) {
    pid_t parent = 0;
    if (argc < 3 || !parse_pid(argv[1], parent)) {
        static const char usage[] = "usage: vexa-child-guard <parent pid> <program> [arguments...]\n";
        (void)!::write(2, usage, sizeof(usage) - 1);
        return 2;
    }

    // The signals the loop below waits for are held back from here on, so
    // none is missed and none ends the guard before the group is taken down.
    sigset_t watched, previous;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &watched, &previous);

    // Until here the spawner's SIGKILL on parent death was in force; it could
    // only end the guard, which had started nothing yet.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) report_and_exit(errno);
    // The parent may have gone just before the signal was re-armed.
    if (::getppid() != parent) ::_exit(kCannotStart);

    // The report ends when the program has started: closed by its exec.
    if (::fcntl(kReportFd, F_SETFD, FD_CLOEXEC) != 0) report_and_exit(errno);
    // The folder, when given, reaches no program either.
    const bool has_folder = ::fcntl(kFolderFd, F_GETFD) >= 0;
    if (has_folder && ::fcntl(kFolderFd, F_SETFD, FD_CLOEXEC) != 0) report_and_exit(errno);

    const pid_t guard = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) report_and_exit(errno);
    if (child == 0) {
        // Should the guard itself be killed alone, the program goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != guard) ::_exit(kCannotStart);
        if (has_folder) {
            if (::fchdir(kFolderFd) != 0) report_and_exit(errno);
            ::close(kFolderFd);
            (void)!::write(kReportFd, &kFolderEntered, sizeof(kFolderEntered));
        }
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        ::execv(argv[2], argv + 2);
        report_and_exit(errno);
    }
    // The streams are the program's alone: holding them here would delay the
    // end of its output. The folder is the program's alone too.
    if (has_folder) ::close(kFolderFd);
    ::close(kReportFd);
    ::close(0);
    ::close(1);
    ::close(2);

    // The parent-death signal is the way the guard hears of the end; it also
    // looks every second whether it still has its parent, so that no way of
    // missing that signal leaves the group running.
    const timespec look_again{1, 0};
    for (;;) {
        siginfo_t info;
        const int signal = ::sigtimedwait(&watched, &info, &look_again);
        if (signal < 0) {
            if (errno == EAGAIN && ::getppid() != parent) ::kill(0, SIGKILL);
            continue;
        }
        if (signal == SIGCHLD) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) end_like(status);
            continue;
        }
        // The parent is gone (or someone asked the guard to stop): the whole
        // group ends, the guard with it.
        ::kill(0, SIGKILL);
    }
}
