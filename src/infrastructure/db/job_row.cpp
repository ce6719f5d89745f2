#include "infrastructure/db/job_row.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>

#include "models/json_reader.h"

namespace vexa {
namespace {

// Stored JSON that does not read is never an error: the whole field takes its
// default.
JobProgress progress_from_column(std::string_view text) {
    auto json = parse_json(text);
    if (!json) return {};
    return deserialize_job_progress(*json).value_or(JobProgress{});
}

DownloadOptions options_from_column(std::string_view text) {
    auto json = parse_json(text);
    if (!json) return {};
    return deserialize_download_options(*json).value_or(DownloadOptions{});
}

}  // namespace

// Most jobs of a list share a few option sets and an empty or final progress:
// parsing each distinct text once keeps a long list cheap to read. Bounded, so
// a list of all-different texts costs no more than without it.
class JobRowReader::ColumnMemo {
  public:
    JobProgress progress(const std::string& text) { return remember(progress_, text, progress_from_column); }
    DownloadOptions options(const std::string& text) { return remember(options_, text, options_from_column); }

  private:
    static constexpr std::size_t kLimit = 256;

    template <class T>
    static T remember(std::unordered_map<std::string, T>& known, const std::string& text,
                      T (*read)(std::string_view)) {
        if (auto found = known.find(text); found != known.end()) return found->second;
        if (known.size() >= kLimit) return read(text);
        return known.emplace(text, read(text)).first->second;
    }

    std::unordered_map<std::string, JobProgress> progress_;
    std::unordered_map<std::string, DownloadOptions> options_;
};

namespace {

using ColumnMemo = JobRowReader::ColumnMemo;

// Reads columns one after another into the job and keeps the first failure.
class ColumnReader {
  public:
    explicit ColumnReader(const Row& row) : row_(row) {}

    template <class T>
    void read(T& target, Result<T> (Row::*getter)(std::string_view) const, std::string_view column) {
        if (error_) return;
        auto value = (row_.*getter)(column);
        if (value)
            target = std::move(*value);
        else
            error_ = std::move(value.error());
    }

    const std::optional<AppError>& error() const { return error_; }

  private:
    const Row& row_;
    std::optional<AppError> error_;
};

Result<Job> read_job(const Row& row, ColumnMemo& memo, bool with_files) {
    Job job;

    auto status_text = row.text("status");
    if (!status_text) return fail(std::move(status_text.error()));
    auto status = job_status_from_text(*status_text);
    if (!status) return fail(new_app_error("db_error", fmt::format("未知任务状态：{}", *status_text)));
    job.status = *status;

    auto progress_text = row.text("progress_json");
    if (!progress_text) return fail(std::move(progress_text.error()));
    job.progress = memo.progress(*progress_text);

    auto options_text = row.text("options_json");
    job.options = memo.options(options_text ? *options_text : "{}");

    auto error_code = row.optional_text("error_code");
    if (!error_code) return fail(std::move(error_code.error()));
    auto error_message = row.optional_text("error_message");
    if (!error_message) return fail(std::move(error_message.error()));
    if (*error_code && *error_message) {
        auto error_detail = row.optional_text("error_detail");
        if (!error_detail) return fail(std::move(error_detail.error()));
        job.error = AppError{std::move(**error_code), std::move(**error_message), std::move(*error_detail)};
    }

    ColumnReader reader(row);
    reader.read(job.id, &Row::text, "id");
    reader.read(job.url, &Row::text, "url");
    reader.read(job.title, &Row::optional_text, "title");
    reader.read(job.uploader, &Row::optional_text, "uploader");
    reader.read(job.thumbnail, &Row::optional_text, "thumbnail");
    reader.read(job.duration, &Row::optional_real, "duration");
    reader.read(job.preset, &Row::text, "preset");
    reader.read(job.output_dir, &Row::text, "output_dir");
    reader.read(job.stage, &Row::optional_text, "stage");
    reader.read(job.output_path, &Row::optional_text, "output_path");
    reader.read(job.created_at, &Row::integer, "created_at");
    reader.read(job.started_at, &Row::optional_integer, "started_at");
    reader.read(job.finished_at, &Row::optional_integer, "finished_at");
    if (reader.error()) return fail(*reader.error());

    if (!with_files) return job;
    // Rows written before jobs recorded their files have none; their one
    // `output_path` still stands for their file.
    auto files_text = row.optional_text("output_files");
    job.files = job_file_record_from_column(files_text ? *files_text : std::nullopt);
    return job;
}

}  // namespace

Result<Job> job_from_row(const Row& row) {
    ColumnMemo memo;
    return read_job(row, memo, true);
}

JobRowReader::JobRowReader(Files files) : memo_(std::make_unique<ColumnMemo>()), files_(files) {}
JobRowReader::~JobRowReader() = default;

Result<Job> JobRowReader::read(const Row& row) { return read_job(row, *memo_, files_ == Files::read); }

Result<std::vector<Job>> jobs_from_rows(const std::vector<Row>& rows) {
    std::vector<Job> jobs;
    jobs.reserve(rows.size());
    JobRowReader reader;
    for (const Row& row : rows) {
        auto job = reader.read(row);
        if (!job) return fail(std::move(job.error()));
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

}  // namespace vexa
