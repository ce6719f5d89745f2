#include "infrastructure/fs/new_folders.h"

#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vexa {

void MadeFolders::remove() {
    // rmdir takes only an empty folder: whatever came into one meanwhile stays.
    for (auto level = made_.rbegin(); level != made_.rend(); ++level) ::rmdir(level->c_str());
    made_.clear();
}

std::error_code check_name_lengths(const std::string& path) {
    const auto too_long = std::make_error_code(std::errc::filename_too_long);
    if (path.size() >= PATH_MAX) return too_long;
    std::string_view rest = path;
    while (!rest.empty()) {
        std::size_t end = rest.find('/');
        if (std::string_view piece = rest.substr(0, end); piece.size() > NAME_MAX) return too_long;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

tl::expected<MadeFolders, std::error_code> make_folders(const std::string& folder) {
    if (folder.empty() || folder.front() != '/')
        return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (auto error = check_name_lengths(folder)) return tl::unexpected(error);
    // Mostly the folder is there already (the enqueue made it, or the user
    // chose it): one look answers, where the walk below costs two calls a
    // level, each a round trip on a network share. Anything else is the
    // walk's to judge and to say.
    if (struct stat info{}; ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return MadeFolders();
    std::vector<std::string> made;
    auto give_up = [&made](int error) {
        MadeFolders(std::move(made)).remove();
        return tl::unexpected(std::error_code(error, std::generic_category()));
    };
    // Each level from the top: one that is there already must be a folder.
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string level = folder.substr(0, end);
        if (!level.empty() && level.back() != '/') {
            if (::mkdir(level.c_str(), 0777) == 0) {
                made.push_back(level);
            } else if (errno != EEXIST) {
                return give_up(errno);
            } else {
                struct stat info {};
                if (::stat(level.c_str(), &info) != 0) return give_up(errno);
                if (!S_ISDIR(info.st_mode)) return give_up(ENOTDIR);
            }
        }
        if (end == std::string::npos) break;
    }
    return MadeFolders(std::move(made));
}

}  // namespace vexa
