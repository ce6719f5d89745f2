/*
 * Writes a new tool file under "<name>.tmp" in the target's folder, runs it to ask its version,
 * and then swaps it in with one rename. The expected order is create(), then write() and finish()
 * to fill, flush and close it, then query_version(), then replace_target(); the run comes after
 * finish() because a file still open for writing cannot be started. done_ is set by the rename or
 * by being moved from, and it tells the destructor whether the temporary file still has to be
 * unlinked. is_system_owned_dir separately checks whether a folder lies under a fixed list of
 * system roots.
 */
#include "infrastructure/install/staged_tool_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "infrastructure/fs/os_text.h"
#include "infrastructure/fs/write_all.h"
#include "infrastructure/process/process_error.h"
#include "infrastructure/process/run_and_capture.h"
#include "infrastructure/tools/tool_environment.h"
#include "infrastructure/tools/tool_version.h"

namespace vexa {
namespace {

// A start refused as text-busy is tried at most 40 times, with 39 pauses of 50 ms, which is about
// 1.95 s of sleeping in all.
constexpr int kBusyRetries = 40;
constexpr auto kBusyPause = std::chrono::milliseconds(50);

}  // namespace

StagedToolFile::StagedToolFile(std::filesystem::path target, std::filesystem::path temp_path, UniqueFd fd)
    : target_(std::move(target)), temp_path_(std::move(temp_path)), fd_(std::move(fd)) {}

StagedToolFile::StagedToolFile(StagedToolFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(std::move(other.fd_)),
      done_(std::exchange(other.done_, true)) {}

StagedToolFile::~StagedToolFile() {
    // The descriptor is closed first, so the destructor also releases it when finish() never ran.
    fd_.reset();
    // unlink(2) never removes a folder that happens to carry the name.
    if (!done_) ::unlink(temp_path_.c_str());
}

tl::expected<StagedToolFile, std::string> StagedToolFile::create(const std::filesystem::path& dir,
                                                                 std::string_view name) {
    std::filesystem::path target = dir / name;
    std::filesystem::path temp = dir / (std::string(name) + ".tmp");
    // A stale temporary file is removed so that the exclusive open below can succeed. A missing
    // one (ENOENT) is expected, and for a folder (EISDIR) the open reports the error instead.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT && errno != EISDIR)
        return tl::unexpected(os_text(errno));
    // O_CREAT with O_EXCL and O_NOFOLLOW makes the open fail rather than reuse or follow anything
    // that is already at the path.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return tl::unexpected(os_text(errno));
    UniqueFd owned(fd);
    // The mode is set explicitly so the user's umask cannot leave it unrunnable.
    if (::fchmod(fd, 0755) != 0) {
        // errno is saved before unlink can overwrite it.
        int error = errno;
        ::unlink(temp.c_str());
        return tl::unexpected(os_text(error));
    }
    return StagedToolFile(std::move(target), std::move(temp), std::move(owned));
}

tl::expected<void, std::string> StagedToolFile::write(std::string_view bytes) {
    if (auto written = write_all(fd_.get(), bytes); !written)
        return tl::unexpected(written.error().message());
    return {};
}

tl::expected<void, std::string> StagedToolFile::finish() {
    // The bytes reach the disk before replace_target() can expose them under the target's name.
    if (::fsync(fd_.get()) != 0) return tl::unexpected(os_text(errno));
    // The descriptor is released from fd_ so it is not closed a second time later. An EINTR from
    // close is not retried.
    int fd = fd_.release();
    if (::close(fd) != 0 && errno != EINTR) return tl::unexpected(os_text(errno));
    return {};
}

ToolVersionAnswer StagedToolFile::query_version(std::string_view flag) const {
    ProcessLaunch launch{
        .program = temp_path_,
        .args = {std::string(flag)},
        .stdout_mode = OutputMode::capture,
        .stderr_mode = OutputMode::discard,
    };
    const std::string busy = os_text(ETXTBSY);
    for (int attempt = 0;; ++attempt) {
        // Each attempt runs the staged file with only the flag, captures stdout and discards
        // stderr, under the default version time limit.
        auto output = run_and_capture(launch, kDefaultVersionTimeLimit);
        if (output) {
            // A run that exits unsuccessfully gives the default answer instead of a version.
            if (!output->status.success()) return ToolVersionAnswer{};
            return ToolVersionAnswer{.version = first_non_empty_line(output->stdout_bytes),
                                     .unanswered = false,
                                     .start_unanswered = std::nullopt};
        }
        const AppError& error = output.error();
        // A start that never completed is reported with the error's detail, or with the staged
        // path when the error carries none.
        if (error.code == kStartUnanswered)
            return ToolVersionAnswer{.version = std::nullopt,
                                     .unanswered = true,
                                     .start_unanswered = error.detail.value_or(temp_path_.string())};
        if (error.code == kProcessTimeout)
            return ToolVersionAnswer{
                .version = std::nullopt, .unanswered = true, .start_unanswered = std::nullopt};
        // A text-busy refusal is recognised by its detail matching the operating system's text for
        // ETXTBSY.
        bool text_busy = error.code == kSpawnFailed && error.detail == busy;
        // Any other failure, and the 40th busy refusal, gives the default answer. Attempts 0 to 38
        // pause and retry.
        if (!text_busy || attempt + 1 >= kBusyRetries) return ToolVersionAnswer{};
        std::this_thread::sleep_for(kBusyPause);
    }
}

tl::expected<void, std::string> StagedToolFile::replace_target() {
    // rename(2) swaps the file within one folder in a single step, so a reader of the target finds
    // either the old file or the new one.
    if (::rename(temp_path_.c_str(), target_.c_str()) != 0) return tl::unexpected(os_text(errno));
    // This is set right after the rename, so the destructor no longer unlinks the temporary path.
    done_ = true;
    // The rename is durable only once the folder itself is on disk.
    UniqueFd folder(::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: a folder that cannot be opened does not fail the replace, and the result of
    // fsync is not checked.
    if (folder) ::fsync(folder.get());
    return {};
}

bool is_system_owned_dir(const std::filesystem::path& dir) {
    std::error_code error;
    // weakly_canonical resolves symbolic links in the part of the path that exists, so a link into
    // /usr counts as /usr. When it fails, the path is only normalised lexically.
    std::filesystem::path real = std::filesystem::weakly_canonical(dir, error);
    if (error) real = dir.lexically_normal();
    static constexpr std::string_view kSystemRoots[] = {"/usr",   "/bin",   "/sbin",   "/lib",
                                                        "/lib32", "/lib64", "/libx32", "/snap"};
    std::string text = real.string();
    for (auto root : kSystemRoots) {
        if (text == root) return true;
        // The check for "/" makes "/usr/bin" match "/usr" while "/usrx" does not.
        if (text.size() > root.size() && text.starts_with(root) && text[root.size()] == '/') return true;
    }
    return false;
}

}  // namespace vexa
