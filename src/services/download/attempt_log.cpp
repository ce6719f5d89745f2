/*
 * Builds the text lines one download attempt writes to its job's log: the attempt header with its
 * options, a settings warning, and the completed, skipped and failed lines.
 */
#include "services/download/attempt_log.h"

#include <fmt/format.h>

#include "models/job_stage.h"
#include "models/text.h"

namespace vexa {

std::string options_log_text(const DownloadOptions& o) {
    const bool any_flag = o.write_subs || o.write_auto_subs || o.embed_subs || o.embed_thumbnail ||
                          o.add_metadata || o.write_info_json || o.embed_chapters || o.sponsorblock ||
                          o.archive;
    // Sections that hold only Unicode space, or become so once invalid UTF-8 is replaced, count as
    // no option, so such a job logs "none".
    if (!any_flag && o.sub_langs.empty() && trim_unicode_space(replace_invalid_utf8(o.sections)).empty())
        return "none";
    return serialize_download_options(o);
}

// The attempt is labelled by `now_ms`, so two attempts of one job differ only by that time.
std::string attempt_header(const Job& job, std::int64_t now_ms) {
    return fmt::format("=== attempt {} ===\nurl: {}\npreset: {}\noutput: {}\noptions: {}", now_ms, job.url,
                       job.preset, job.output_dir, options_log_text(job.options));
}

std::string settings_warning_line(const AppError& error) {
    return fmt::format("WARN: 读取设置失败，使用默认值：{}", format_app_error(error));
}

std::string completed_line(const std::string& path) { return "COMPLETED: " + path; }

std::string skipped_line() { return fmt::format("SKIPPED: {}", kStageSkipped); }

std::string failed_after_start_lines(const AppError& error) {
    // With no detail the second line is left empty, so the text always ends in a line break.
    return fmt::format("FAILED: {} ({})\n{}", error.message, error.code, error.detail.value_or(""));
}

std::string failed_before_start_line(const AppError& error) {
    return fmt::format("FAILED: {} ({})", error.message, error.code);
}

}  // namespace vexa
