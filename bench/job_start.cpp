// How long a job takes from the user's enqueue to a running yt-dlp, beside
// what the outside tools themselves take in the same round: the job goes in
// through enqueue_request, as the page's 加入队列 sends it, and the real
// scheduler and runner start it; it counts as started when it turns
// "downloading" (yt-dlp has been spawned). Its floor is the slowest of the
// three tool finders run alone just before, since a start must wait for all
// three. Each round lets the job download to its end before the next.
//
//   bench_job_start [rounds]   (default 9)
//
// The last line is "job start over the slowest finder: <median> ms", the
// median of the rounds' own differences; bench/job_start.sh compares it with
// another build of the same bench, in pairs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/db/database.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/detect_js_runtime.h"
#include "infrastructure/tools/locate_engine.h"
#include "infrastructure/tools/probe_ffmpeg.h"
#include "models/new_job_request.h"
#include "services/jobs/enqueue.h"
#include "services/queue/cancel_jobs.h"
#include "services/queue/job_queue.h"
#include "services/queue/queue_scheduler.h"
#include "support/fake_app.h"
#include "support/media_server.h"
#include "support/temp_dir.h"

using namespace vexa;
using Clock = std::chrono::steady_clock;

namespace {

ToolEnvironment tools() { return ToolEnvironment::from_process(std::nullopt); }

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double time_ms(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return ms_between(start, Clock::now());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Notes when the job first turns "downloading" and when it ends.
class TimedApp : public test_support::FakeApp {
  public:
    using FakeApp::FakeApp;

    tl::expected<void, std::string> emit(std::string_view event,
                                         const nlohmann::ordered_json& payload) override {
        if (event == "job:updated") {
            std::string status = payload.value("status", "");
            std::lock_guard lock(mutex_);
            if (status == "downloading" && !downloading_) downloading_ = Clock::now();
            if (status == "completed" || status == "failed" || status == "cancelled") ended_ = status;
        }
        return FakeApp::emit(event, payload);
    }

    void reset() {
        std::lock_guard lock(mutex_);
        downloading_.reset();
        ended_.reset();
    }

    std::optional<Clock::time_point> downloading() const {
        std::lock_guard lock(mutex_);
        return downloading_;
    }

    std::optional<std::string> ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> downloading_;
    std::optional<std::string> ended_;
};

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

    test_support::MediaServer server;
    test_support::TempDir dir("vexa-bench-start");
    Runtime runtime(3);
    TimedApp app(runtime);
    app.set_app_data_dir(dir / "data");
    auto opened = runtime.block_on(open_database(dir / "data" / "vexa-gui.db"));
    if (!opened) return 1;
    DbPool db = std::move(*opened);
    auto queue = new_job_queue(runtime, db, 3);
    app.state().set_db(db);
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
        request.url = server.url("/clip.mp4");
        request.preset = "best";
        request.output_dir = (dir / "out" / std::to_string(round)).string();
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
    std::printf("  ours %.0f ms (of which the enqueue's answer %.1f ms), slowest finder alone %.0f ms (medians)\n",
                median(ours), median(enqueued), median(floor));
    std::printf("job start over the slowest finder: %.1f ms\n", median(extra));
    return failed ? 1 : 0;
}
