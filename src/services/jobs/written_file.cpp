/*
 * Records where a finished file really lies and which file it is, and later checks that it is
 * still there. Only the folder is canonicalised, so a link at the file's own name is not followed.
 */
#include "services/jobs/written_file.h"

#include <fcntl.h>

#include <filesystem>
#include <system_error>

#include "infrastructure/fs/file_identity.h"

namespace vexa {

namespace fs = std::filesystem;

std::optional<std::string> real_location(const std::string& path) {
    fs::path given(path);
    if (!given.is_absolute() || !given.has_filename()) return std::nullopt;
    std::error_code error;
    // canonical fails for a folder that does not exist, and then nothing is recorded.
    auto folder = fs::canonical(given.parent_path(), error);
    if (error) return std::nullopt;
    return (folder / given.filename()).string();
}

std::optional<FileIdentity> identity_of(const std::string& path) {
    return regular_file_identity(AT_FDCWD, path);
}

std::optional<RecordedFile> record_written_file(const std::string& path) {
    auto real = real_location(path);
    if (!real) return std::nullopt;
    return RecordedFile{*real, identity_of(*real)};
}

bool still_written(const RecordedFile& file) {
    auto now = identity_of(file.path);
    return now &&
           (!file.identity || (file.identity->device == now->device && file.identity->inode == now->inode));
}

}  // namespace vexa
