/*
 * Implements the media probe and the two enqueue commands the page calls. Each command checks both
 * the state it needs and its arguments, and the order decides which rejection the page sees when
 * both are wrong. probe_media reads the url first, while the enqueue commands look up the queue
 * first. Argument faults come back as plain text; probe or queue failures come back as AppError
 * objects. Enqueued jobs are answered in their JSON form: one object for enqueue_job, an array for
 * enqueue_jobs.
 */
#include "commands/download_commands.h"

#include <vector>

#include "commands/command_args.h"
#include "commands/state_lookup.h"
#include "infrastructure/runtime/runtime.h"
#include "models/json_reader.h"
#include "models/new_job_request.h"
#include "services/download/probe_media.h"
#include "services/jobs/enqueue.h"
#include "services/queue/job_queue.h"
#include "services/tools/app_tools.h"

namespace vexa {
namespace {

// Reads every element as a NewJobRequest and stops at the first that fails, so a batch is taken
// whole or refused whole. Any element's error is reported under the key requests. An empty array
// gives an empty list, which is not refused here.
tl::expected<std::vector<NewJobRequest>, std::string> read_requests(const CommandArgs& args,
                                                                    const nlohmann::ordered_json& value) {
    if (!value.is_array())
        return tl::unexpected(args.invalid("requests", invalid_type_error(value, "a sequence")));
    std::vector<NewJobRequest> requests;
    requests.reserve(value.size());
    for (const auto& element : value) {
        auto request = deserialize_new_job_request(element);
        if (!request) return tl::unexpected(args.invalid("requests", request.error()));
        requests.push_back(std::move(*request));
    }
    return requests;
}

}  // namespace

asio::awaitable<CommandResult> probe_media_command(AppHandle& app, nlohmann::ordered_json args) {
    auto url = CommandArgs("probe_media", args).required_string("url");
    // The url is read before the database is looked up, so a request with a bad url and no
    // database is refused for the url.
    if (!url) co_return reject_with_text(url.error());
    auto db = require_db(app, "probe_media");
    if (!db) co_return tl::unexpected(db.error());
    // Each probe holds a blocking-pool thread until yt-dlp ends (90 s at most):
    // beyond the turns, a probe waits for one instead of starving the pool.
    // Its cookie copy comes before, holding no turn.
    auto probed = co_await run_probe(app.runtime(), *db, tool_environment(app), std::move(*url), {},
                                     &app.state().probes());
    if (!probed) co_return reject_with(probed.error());
    co_return to_json(*probed);
}

asio::awaitable<CommandResult> enqueue_job_command(AppHandle& app, nlohmann::ordered_json args) {
    auto queue = require_shared(app.state().queue(), "state", "enqueue_job");
    if (!queue) co_return tl::unexpected(queue.error());
    CommandArgs reader("enqueue_job", args);
    auto value = reader.required_value("request");
    if (!value) co_return reject_with_text(value.error());
    auto request = deserialize_new_job_request(*value);
    // The reader's own text is wrapped so the page sees the key request and the command
    // enqueue_job in it.
    if (!request) co_return reject_with_text(reader.invalid("request", request.error()));

    std::vector<NewJobRequest> requests;
    requests.push_back(std::move(*request));
    // A single request goes through the same batch path as enqueue_jobs, as a list of one.
    auto jobs = co_await enqueue_request(*queue, app, std::move(requests));
    if (!jobs) co_return reject_with(jobs.error());
    // A successful enqueue that returns no job is still refused, since there is no job to answer
    // with.
    if (jobs->empty()) co_return reject_with(new_app_error("queue_error", "任务入队后无法读取"));
    co_return to_json(jobs->front());
}

asio::awaitable<CommandResult> enqueue_jobs_command(AppHandle& app, nlohmann::ordered_json args) {
    auto queue = require_shared(app.state().queue(), "state", "enqueue_jobs");
    if (!queue) co_return tl::unexpected(queue.error());
    CommandArgs reader("enqueue_jobs", args);
    auto value = reader.required_value("requests");
    if (!value) co_return reject_with_text(value.error());
    auto requests = read_requests(reader, *value);
    if (!requests) co_return reject_with_text(requests.error());

    auto jobs = co_await enqueue_request(*queue, app, std::move(*requests));
    if (!jobs) co_return reject_with(jobs.error());
    auto answer = nlohmann::ordered_json::array();
    // The answer keeps the order in which enqueue_request returned the jobs.
    for (const auto& job : *jobs) answer.push_back(to_json(job));
    co_return answer;
}

}  // namespace vexa
