#include "services/download/job_folder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/limits.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "infrastructure/fs/new_folders.h"
#include "infrastructure/runtime/path_call.h"

namespace vexa {
namespace {

AppError folder_unusable(const std::string& path, const std::string& why) {
    return with_detail(new_app_error("invalid_output_dir", "下载目录不可用"),
                       fmt::format("{}: {}", path, why));
}

}  // namespace

Result<JobFolder> open_job_folder(const std::string& path) {
    if (auto room = check_room_for_names(path); !room) return fail(std::move(room.error()));
    int open_error = 0;
    auto open_folder = [&path, &open_error] {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        open_error = fd ? 0 : errno;
        return fd;
    };
    // Mostly the folder is there (the enqueue made it): the open alone
    // answers, one round trip fewer on a network share.
    JobFolder folder;
    folder.fd = open_folder();
    MadeFolders made;
    if (!folder.fd && open_error == ENOENT) {
        auto made_now = make_folders(path);
        if (!made_now) return fail(folder_unusable(path, made_now.error().message()));
        made = std::move(*made_now);
        folder.fd = open_folder();
    }
    // What this call made goes again when the folder is refused after all.
    auto refuse = [&made](AppError error) {
        made.remove();
        return fail(std::move(error));
    };
    if (!folder.fd) return refuse(folder_unusable(path, std::strerror(open_error)));
    std::error_code error;
    auto real = std::filesystem::read_symlink(
        std::filesystem::path("/proc/self/fd") / std::to_string(folder.fd.get()), error);
    if (error) return refuse(folder_unusable(path, error.message()));
    folder.real = real.string();
    // Through links the folder may lie deeper than its name says.
    if (auto room = check_room_for_names(folder.real); !room) return refuse(std::move(room.error()));
    return folder;
}

AppError job_folder_unanswered(const std::string& path, const PathStall& stall) {
    return with_detail(new_app_error("invalid_output_dir", "下载目录不可用"),
                       describe_stall(path, stall, kPathAnswerLimit));
}

AppError job_folder_not_entered(const std::string& path, std::chrono::milliseconds limit) {
    return folder_unusable(path, fmt::format("yt-dlp 没有在 {} 秒内进入该目录（该目录无响应）",
                                             std::chrono::ceil<std::chrono::seconds>(limit).count()));
}

Result<void> check_room_for_names(const std::string& folder) {
    // The longest path the system takes, without its terminating NUL.
    constexpr std::size_t kLongestPath = PATH_MAX - 1;
    const std::size_t longest_file = folder.size() + 1 + NAME_MAX;
    if (longest_file <= kLongestPath) return {};
    return fail(with_detail(new_app_error("invalid_output_dir", "下载目录路径过长，请换一个较短的目录"),
                            fmt::format("目录 {} 字节，加上最长 {} 字节的文件名超过系统上限 {} 字节：{}",
                                        folder.size(), NAME_MAX, kLongestPath, folder)));
}

}  // namespace vexa
