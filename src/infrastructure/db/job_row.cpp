/*
 * Converts rows from queries over the jobs table into Job values. JobRowReader locates every job
 * column by name once per column list and reuses those positions while later rows share that list.
 * A ColumnMemo parses each distinct progress or options JSON text once. read_job reads the status
 * first, then progress, options and the error triple, then the plain columns through a
 * ColumnReader that stops at the first failure, and last, if asked, the file record.
 * jobs_from_rows uses one reader for all rows so the memo and positions carry across them.
 */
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
    // An empty or malformed text, or JSON that does not deserialize, gives a default-constructed
    // JobProgress.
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
    // Returns a copy of the remembered value, so callers can move it into the job.
    JobProgress progress(const std::string& text) { return remember(progress_, text, progress_from_column); }
    DownloadOptions options(const std::string& text) { return remember(options_, text, options_from_column); }

  private:
    // After 256 distinct texts per kind, a new text is parsed on every call and not stored, while
    // the texts already stored still hit.
    static constexpr std::size_t kLimit = 256;

    template <class T>
    static T remember(std::unordered_map<std::string, T>& known, const std::string& text,
                      T (*read)(std::string_view)) {
        if (auto found = known.find(text); found != known.end()) return found->second;
        if (known.size() >= kLimit) return read(text);
        // The text is copied as a key only here, when a new entry is stored.
        return known.emplace(text, read(text)).first->second;
    }

    std::unordered_map<std::string, JobProgress> progress_;
    std::unordered_map<std::string, DownloadOptions> options_;
};

struct JobRowReader::JobColumns {
    // A name absent from the row gives a Column without a position. Reading it fails later with a
    // missing-column error, which read_job turns into a default for options_json and output_files.
    explicit JobColumns(const std::vector<std::string>& names)
        : id(find_column(names, "id")),
          url(find_column(names, "url")),
          title(find_column(names, "title")),
          uploader(find_column(names, "uploader")),
          thumbnail(find_column(names, "thumbnail")),
          duration(find_column(names, "duration")),
          preset(find_column(names, "preset")),
          output_dir(find_column(names, "output_dir")),
          options_json(find_column(names, "options_json")),
          status(find_column(names, "status")),
          stage(find_column(names, "stage")),
          progress_json(find_column(names, "progress_json")),
          output_path(find_column(names, "output_path")),
          error_code(find_column(names, "error_code")),
          error_message(find_column(names, "error_message")),
          error_detail(find_column(names, "error_detail")),
          created_at(find_column(names, "created_at")),
          started_at(find_column(names, "started_at")),
          finished_at(find_column(names, "finished_at")),
          output_files(find_column(names, "output_files")) {}

    Column id, url, title, uploader, thumbnail, duration, preset, output_dir, options_json, status, stage,
        progress_json, output_path, error_code, error_message, error_detail, created_at, started_at,
        finished_at, output_files;
};

namespace {

using ColumnMemo = JobRowReader::ColumnMemo;
using JobColumns = JobRowReader::JobColumns;

// Reads columns one after another into the job and keeps the first failure.
template <class AnyRow>
class ColumnReader {
  public:
    using Getters = ColumnGetters<AnyRow>;

    explicit ColumnReader(const AnyRow& row) : row_(row) {}

    template <class T>
    void read(T& target, Result<T> (Getters::*getter)(const Column&) const, const Column& column) {
        // After the first failure, later reads are skipped, so the reported error is the earliest
        // column's.
        if (error_) return;
        // The getter is a member pointer into ColumnGetters<AnyRow>, so the same calls read both
        // Row and StatementRow.
        auto value = (row_.*getter)(column);
        if (value)
            target = std::move(*value);
        else
            error_ = std::move(value.error());
    }

    const std::optional<AppError>& error() const { return error_; }

  private:
    const AnyRow& row_;
    std::optional<AppError> error_;
};

template <class AnyRow>
Result<Job> read_job(const AnyRow& row, const JobColumns& columns, ColumnMemo& memo, bool with_files) {
    Job job;

    auto status_text = row.text(columns.status);
    if (!status_text) return fail(std::move(status_text.error()));
    auto status = job_status_from_text(*status_text);
    // An unrecognised status fails the whole row with db_error quoting the stored text, unlike
    // JSON columns, which fall back to defaults.
    if (!status) return fail(new_app_error("db_error", fmt::format("未知任务状态：{}", *status_text)));
    job.status = *status;

    auto progress_text = row.text(columns.progress_json);
    if (!progress_text) return fail(std::move(progress_text.error()));
    job.progress = memo.progress(*progress_text);

    auto options_text = row.text(columns.options_json);
    // A missing or unreadable options column is treated as "{}", giving default options instead of
    // an error.
    job.options = memo.options(options_text ? *options_text : "{}");

    auto error_code = row.optional_text(columns.error_code);
    if (!error_code) return fail(std::move(error_code.error()));
    auto error_message = row.optional_text(columns.error_message);
    if (!error_message) return fail(std::move(error_message.error()));
    // job.error is set only when both code and message are non-null, and detail is read only then.
    // A row with just one of them gets no error.
    if (*error_code && *error_message) {
        auto error_detail = row.optional_text(columns.error_detail);
        if (!error_detail) return fail(std::move(error_detail.error()));
        job.error = AppError{std::move(**error_code), std::move(**error_message), std::move(*error_detail)};
    }

    using Getters = typename ColumnReader<AnyRow>::Getters;
    ColumnReader reader(row);
    reader.read(job.id, &Getters::text, columns.id);
    reader.read(job.url, &Getters::text, columns.url);
    reader.read(job.title, &Getters::optional_text, columns.title);
    reader.read(job.uploader, &Getters::optional_text, columns.uploader);
    reader.read(job.thumbnail, &Getters::optional_text, columns.thumbnail);
    reader.read(job.duration, &Getters::optional_real, columns.duration);
    reader.read(job.preset, &Getters::text, columns.preset);
    reader.read(job.output_dir, &Getters::text, columns.output_dir);
    reader.read(job.stage, &Getters::optional_text, columns.stage);
    reader.read(job.output_path, &Getters::optional_text, columns.output_path);
    reader.read(job.created_at, &Getters::integer, columns.created_at);
    reader.read(job.started_at, &Getters::optional_integer, columns.started_at);
    reader.read(job.finished_at, &Getters::optional_integer, columns.finished_at);
    // The error is copied because error() hands out a const reference.
    if (reader.error()) return fail(*reader.error());

    // With Files::skip, job.files keeps its default value.
    if (!with_files) return job;
    // Rows written before jobs recorded their files have none; their one
    // `output_path` still stands for their file.
    auto files_text = row.optional_text(columns.output_files);
    // A NULL, missing or unreadable column reaches job_file_record_from_column as nullopt.
    job.files = job_file_record_from_column(files_text ? *files_text : std::nullopt);
    return job;
}

}  // namespace

// A fresh reader per call, so nothing is memoised across separate calls.
Result<Job> job_from_row(const Row& row) { return JobRowReader().read(row); }

JobRowReader::JobRowReader(Files files) : memo_(std::make_unique<ColumnMemo>()), files_(files) {}
JobRowReader::~JobRowReader() = default;

template <class AnyRow>
Result<Job> JobRowReader::read_row(const AnyRow& row) {
    // names_ and the row's columns are compared as pointers. Rows sharing one column list reuse
    // the found positions, while a different list, even with equal names, rebuilds them.
    if (!columns_ || row.columns() != names_) {
        names_ = row.columns();
        columns_ = std::make_unique<JobColumns>(*names_);
    }
    return read_job(row, *columns_, *memo_, files_ == Files::read);
}

Result<Job> JobRowReader::read(const Row& row) { return read_row(row); }
Result<Job> JobRowReader::read(const StatementRow& row) { return read_row(row); }

// Stops at the first row that fails, discarding the jobs already read.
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
