// vexa-child-guard run by hand, as the program starts it: descriptor 3 the
// write end of the start report, descriptor 4 (when open) the folder its
// program runs in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_guard/start_report.h"
#include "infrastructure/process/child_guard_location.h"
#include "infrastructure/process/pipe.h"
#include "infrastructure/process/unique_fd.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vexa {
namespace {

namespace fs = std::filesystem;

// All a pipe's bytes, up to its end.
std::string read_all(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// `path` opened on a descriptor clear of those the guard is handed.
UniqueFd open_high(const fs::path& path, int flags) {
    UniqueFd opened(::open(path.c_str(), flags | O_CLOEXEC));
    return UniqueFd(opened ? ::fcntl(opened.get(), F_DUPFD_CLOEXEC, 10) : -1);
}

std::string report_of(int value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

struct GuardRun {
    std::string output;  // the program's standard output
    std::string report;  // what the start report carried before its end
    int status = -1;
};

// Runs the guard, started in `started_in` with `on_four` (when given) as its
// descriptor 4, for a shell that prints where it runs and whether it has a
// descriptor 4.
GuardRun run_guard(const fs::path& guard, const fs::path& started_in, std::optional<int> on_four) {
    auto output = make_pipe();
    auto report = make_pipe();
    EXPECT_TRUE(output && report);
    if (!output || !report) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output->write_end.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, report->write_end.get(), child_guard::kReportFd);
    if (on_four)
        posix_spawn_file_actions_adddup2(&actions, *on_four, child_guard::kFolderFd);
    else
        posix_spawn_file_actions_addclose(&actions, child_guard::kFolderFd);
    posix_spawn_file_actions_addchdir_np(&actions, started_in.c_str());
    const std::string parent = std::to_string(::getpid());
    std::vector<std::string> args = {guard.string(), parent, "/bin/sh", "-c",
                                     "/bin/pwd -P; if [ -e /dev/fd/4 ]; then echo 'descriptor 4'; fi"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, guard.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    if (spawned != 0) return {};
    output->write_end.reset();
    report->write_end.reset();
    GuardRun run;
    run.report = read_all(report->read_end.get());
    run.output = read_all(output->read_end.get());
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

TEST(GuardedChildren, RunTheirProgramInTheFolderOnDescriptorFour) {
    const auto guard = find_child_guard();
    ASSERT_TRUE(guard) << "no child guard beside the test program";
    test_support::TempDir dir("vexa-guard-folder");
    const fs::path folder = dir.path() / "folder";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    test_support::write_file(dir.path() / "file", "");
    const UniqueFd folder_fd = open_high(folder, O_RDONLY | O_DIRECTORY);
    const UniqueFd file_fd = open_high(dir.path() / "file", O_RDONLY);
    ASSERT_TRUE(folder_fd && file_fd);

    struct Case {
        const char* name;
        std::optional<int> on_four;
        std::string output;  // nothing: the program never ran
        std::string report;
        int exit_code;
    };
    const Case cases[] = {
        // In the folder, which it does not hold open; the report says it got in, then ends.
        {"a folder", folder_fd.get(), fs::canonical(folder).string() + "\n",
         report_of(child_guard::kFolderEntered), 0},
        // Where the guard was started.
        {"nothing", std::nullopt, fs::canonical(elsewhere).string() + "\n", "", 0},
        // Not a folder: the report says why, and the program does not run.
        {"a file", file_fd.get(), "", report_of(ENOTDIR), 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GuardRun run = run_guard(*guard, elsewhere, c.on_four);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.report, c.report);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_EQ(WEXITSTATUS(run.status), c.exit_code);
    }
}

}  // namespace
}  // namespace vexa
