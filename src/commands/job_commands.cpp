/*
 * Implements the job commands the page calls, plus the two commands that show a file in the file
 * manager. The job commands take the shared queue, read their arguments and hand them to a queue
 * service. The answer is the changed job's JSON, or null for remove and clear. list_jobs lays the
 * queue's answered cancellations over the database rows and answers text already written as JSON.
 * reveal_job_log first checks, on the blocking pool and within a time limit, that the job's log
 * file exists, and only then asks for it to be shown.
 */
#include "commands/job_commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "commands/state_lookup.h"
#include "infrastructure/runtime/path_call.h"
#include "models/json_reader.h"
#include "services/app/app_handle.h"
#include "services/jobs/job_actions.h"
#include "services/jobs/job_log.h"
#include "services/queue/job_queue.h"

namespace vexa {

asio::awaitable<CommandResult> reveal_path_command(AppHandle& app, nlohmann::ordered_json args) {
    auto path = CommandArgs("reveal_path", args).required_string("path");
    if (!path) co_return reject_with_text(path.error());
    // The path goes to the file manager as given; nothing here checks that it exists.
    auto shown = co_await app.reveal_in_explorer(std::move(*path));
    if (!shown) co_return reject_with(shown.error());
    co_return nlohmann::ordered_json(nullptr);
}

asio::awaitable<CommandResult> reveal_job_log_command(AppHandle& app, nlohmann::ordered_json args) {
    auto id = CommandArgs("reveal_job_log", args).required_string("id");
    if (!id) co_return reject_with_text(id.error());
    // A log folder that cannot be had is refused as its AppError, before any file check.
    auto logs = job_logs_folder(app);
    if (!logs) co_return reject_with(logs.error());
    // The data folder may sit on a mount that stops answering.
    auto find = [logs = *logs, id = *id]() -> Result<std::filesystem::path> {
        auto path = job_log_path(logs, id);
        // An id that job_log_path refuses passes back unchanged as find's own result.
        if (!path) return path;
        std::error_code ec;
        // Anything but an existing regular file reads as no log yet, including a lookup error kept
        // in ec.
        if (!std::filesystem::is_regular_file(*path, ec))
            return fail(new_app_error("log_missing", "该任务还没有日志"));
        return path;
    };
    // The folder's text is copied for the call, because logs is still needed below to describe a
    // stall.
    std::string where = logs->string();
    // Two results nest here. The outer one is the call on the path with kPathAnswerLimit as its
    // limit, and its failure is described as a stall of the logs folder. The inner one is what
    // find returned.
    auto found = co_await run_on_path(app.runtime(), BlockingKind::folder_check, std::move(where),
                                      kPathAnswerLimit, std::move(find));
    if (!found)
        co_return reject_with(with_detail(new_app_error("log_dir_failed", "无法创建任务日志目录"),
                                          describe_stall(logs->string(), found.error(), kPathAnswerLimit)));
    auto& path = *found;
    // A missing log or a refused id reaches the page as find's own AppError.
    if (!path) co_return reject_with(path.error());
    auto shown = co_await app.reveal_in_explorer(path->string());
    if (!shown) co_return reject_with(shown.error());
    co_return nlohmann::ordered_json(nullptr);
}

namespace {

// If statuses is missing or null, the result is an empty optional, a different value from the
// empty list an empty array gives. Every element must be a string; the first that is not refuses
// the whole list under the key statuses. Arguments that are not an object are refused as for a
// missing key.
tl::expected<std::optional<std::vector<std::string>>, std::string> read_statuses(const CommandArgs& args) {
    auto value = args.optional_value("statuses");
    if (!value) return tl::unexpected(value.error());
    if (!*value) return std::nullopt;
    if (!(*value)->is_array())
        return tl::unexpected(args.invalid("statuses", invalid_type_error(**value, "a sequence")));
    std::vector<std::string> statuses;
    for (const auto& element : **value) {
        if (!element.is_string())
            return tl::unexpected(args.invalid("statuses", invalid_type_error(element, "a string")));
        statuses.push_back(element.get<std::string>());
    }
    return statuses;
}

}  // namespace

// The history can hold many thousands of jobs: the answer is written as text
// while the rows are read.
asio::awaitable<TextCommandResult> list_jobs_command(AppHandle& app, nlohmann::ordered_json args) {
    auto queue = require_shared(app.state().queue(), "state", "list_jobs");
    if (!queue) co_return tl::unexpected(queue.error());
    auto statuses = read_statuses(CommandArgs("list_jobs", args));
    if (!statuses) co_return reject_with_text(statuses.error());
    // Taken before the rows are read: a row read later is never older than
    // the answers laid over it.
    AnsweredCancels answered = answered_cancels(**queue);
    auto jobs = co_await list_jobs_json((*queue)->db(), std::move(*statuses), std::move(answered));
    if (!jobs) co_return reject_with(jobs.error());
    // The JSON text is moved out as the answer without being parsed again.
    co_return std::move(*jobs);
}

asio::awaitable<CommandResult> cancel_job_command(AppHandle& app, nlohmann::ordered_json args) {
    auto queue = require_shared(app.state().queue(), "state", "cancel_job");
    if (!queue) co_return tl::unexpected(queue.error());
    auto id = CommandArgs("cancel_job", args).required_string("id");
    if (!id) co_return reject_with_text(id.error());
    // The queue service decides whether the job can be cancelled; a refusal comes back as its
    // AppError.
    auto job = co_await cancel_job(*queue, app, std::move(*id));
    if (!job) co_return reject_with(job.error());
    co_return to_json(*job);
}

asio::awaitable<CommandResult> retry_job_command(AppHandle& app, nlohmann::ordered_json args) {
    auto queue = require_shared(app.state().queue(), "state", "retry_job");
    if (!queue) co_return tl::unexpected(queue.error());
    auto id = CommandArgs("retry_job", args).required_string("id");
    if (!id) co_return reject_with_text(id.error());
    auto job = co_await retry_job(*queue, app, std::move(*id));
    if (!job) co_return reject_with(job.error());
    co_return to_json(*job);
}

asio::awaitable<CommandResult> remove_job_command(AppHandle& app, nlohmann::ordered_json args) {
    auto queue = require_shared(app.state().queue(), "state", "remove_job");
    if (!queue) co_return tl::unexpected(queue.error());
    CommandArgs reader("remove_job", args);
    auto id = reader.required_string("id");
    if (!id) co_return reject_with_text(id.error());
    // deleteFile is required: leaving it out is refused rather than read as false. Because id is
    // read first, a request missing both keys is refused for id.
    auto delete_file = reader.required_bool("deleteFile");
    if (!delete_file) co_return reject_with_text(delete_file.error());
    auto removed = co_await remove_job(*queue, app, std::move(*id), *delete_file);
    if (!removed) co_return reject_with(removed.error());
    // Null answer: the job is gone, so there is no record to send back.
    co_return nlohmann::ordered_json(nullptr);
}

asio::awaitable<CommandResult> clear_finished_command(AppHandle& app, nlohmann::ordered_json args) {
    auto queue = require_shared(app.state().queue(), "state", "clear_finished");
    if (!queue) co_return tl::unexpected(queue.error());
    // As with remove_job, deleteFiles must be given as a boolean; a missing key is refused, not
    // taken as false.
    auto delete_files = CommandArgs("clear_finished", args).required_bool("deleteFiles");
    if (!delete_files) co_return reject_with_text(delete_files.error());
    auto cleared = co_await clear_finished(*queue, app, *delete_files);
    if (!cleared) co_return reject_with(cleared.error());
    co_return nlohmann::ordered_json(nullptr);
}

}  // namespace vexa
