// How long a job takes from the user's enqueue to a running yt-dlp, beside
// what the outside tools themselves take in the same round: the job goes in
// through enqueue_request, as the page's 加入队列 sends it, and the real
// scheduler and runner start it; it counts as started when it turns
// "downloading" (yt-dlp has been spawned). Its floor is the slowest of the
// three tool finders run alone just before, since a start must wait for all
// three. Each round lets the job download to its end before the next.
//
//   bench_job_start [rounds] [folder]   (default 9 rounds, into a temporary folder)
//
// A folder given (on a slow share, say) takes a new subfolder for each job,
// made before the job is enqueued.
//
// The last line is "job start over the slowest finder: <median> ms", the
// median of the rounds' own differences; bench/job_start.sh compares it with
// another build of the same bench, in pairs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/tools/detect_js_runtime.h"
#include "infrastructure/tools/locate_engine.h"
#include "infrastructure/tools/probe_ffmpeg.h"
#include "job_bench.h"
#include "models/new_job_request.h"
#include "services/jobs/enqueue.h"
#include "services/queue/cancel_jobs.h"
#include "services/queue/job_queue.h"
#include "services/queue/queue_scheduler.h"

using namespace vexa;
using namespace vexa::bench;

namespace {

// Waits, looking every few milliseconds, until `done` holds or a minute passes.
bool wait_for(const std::function<bool()>& done) {
    auto until = Clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    JobWorld world("vexa-bench-start");
    if (!world.db) return 1;
    const std::filesystem::path jobs_folder = argc > 2 ? std::filesystem::path(argv[2]) : world.dir / "out";
    Runtime& runtime = world.runtime;
    TimedApp& app = world.app;
    auto queue = new_job_queue(runtime, *world.db, 3);
    app.state().set_db(*world.db);
    app.state().set_queue(queue);
    start_queue(queue, app);

    if (!locate_engine(tools()).available) {
        std::fprintf(stderr, "no yt-dlp found\n");
        return 1;
    }

    std::vector<double> ours, floor, extra, enqueued;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        double slowest = std::max({time_ms([] { (void)locate_engine(tools()); }),
                                   time_ms([] { (void)probe_ffmpeg(std::nullopt, tools()); }),
                                   time_ms([] { (void)detect_js_runtime(tools()); })});

        NewJobRequest request;
        request.url = world.server.url("/clip.mp4");
        request.preset = "best";
        request.output_dir =
            (jobs_folder / ("vexa-bench-" + std::to_string(::getpid()) + "-" + std::to_string(round)))
                .string();
        // There already, as the folder a user chooses mostly is.
        std::filesystem::create_directories(request.output_dir);
        app.reset();
        auto start = Clock::now();
        auto added = runtime.block_on(enqueue_request(queue, app, {request}));
        enqueued.push_back(ms_between(start, Clock::now()));
        if (!added || !wait_for([&] { return app.downloading() || app.ended(); }) || !app.downloading()) {
            std::fprintf(stderr, "round %d: the job did not start\n", round);
            failed = true;
            break;
        }
        double took = ms_between(start, *app.downloading());
        ours.push_back(took);
        floor.push_back(slowest);
        extra.push_back(took - slowest);
        if (!wait_for([&] { return app.ended().has_value(); }) || *app.ended() != "completed") {
            std::fprintf(stderr, "round %d: the job did not complete\n", round);
            failed = true;
        }
    }
    stop_jobs_for_quit(queue, runtime, std::chrono::seconds(10));

    double load[1] = {0};
    (void)::getloadavg(load, 1);
    std::printf("enqueue -> yt-dlp running, %zu rounds (load average %.1f)\n", ours.size(), load[0]);
    std::printf(
        "  ours %.0f ms (of which the enqueue's answer %.1f ms), slowest finder alone %.0f ms (medians)\n",
        median(ours), median(enqueued), median(floor));
    std::printf("job start over the slowest finder: %.1f ms\n", median(extra));
    return failed ? 1 : 0;
}
