#include "services/jobs/job_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace vexa {
namespace {

bool lies_within(const std::filesystem::path& folder, const std::filesystem::path& inner) {
    auto folder_text = folder.string();
    auto inner_text = inner.string();
    if (inner_text == folder_text) return true;
    if (!folder_text.ends_with('/')) folder_text += '/';
    return inner_text.starts_with(folder_text);
}

}  // namespace

void delete_job_output(const Job& job) {
    if (!job.output_path || job.output_path->empty()) return;
    std::filesystem::path recorded(*job.output_path);
    if (!recorded.is_absolute() || !recorded.has_filename()) return;

    std::error_code ec;
    auto folder = std::filesystem::canonical(job.output_dir, ec);
    if (ec) return;
    auto parent = std::filesystem::canonical(recorded.parent_path(), ec);
    if (ec || !lies_within(folder, parent)) return;

    auto target = parent / recorded.filename();
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    ::unlink(target.c_str());
}

}  // namespace vexa
