// CPU cost of following one download: the back end's own CPU time while one
// real yt-dlp downloads a large file from the local media site at full speed,
// against yt-dlp's own CPU time. Target: ours at most 2% of yt-dlp's.
//
//   bench_download_cpu [megabytes]   (default 400)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "infrastructure/db/database.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/http/system_proxy.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/locate_engine.h"
#include "services/download/run_job.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"
#include "support/fake_app.h"
#include "support/media_server.h"
#include "support/temp_dir.h"

using namespace vexa;

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double system_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return seconds(usage.ru_stime);
}

long wake_ups() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 400;
    const long bytes = megabytes * 1024 * 1024;

    test_support::MediaServer server;
    test_support::TempDir dir("vexa-bench-download");
    Runtime runtime(3);
    test_support::FakeApp app(runtime);
    app.set_app_data_dir(dir / "data");
    auto opened = runtime.block_on(open_database(dir / "data" / "vexa-gui.db"));
    if (!opened) return 1;
    DbPool db = std::move(*opened);
    JobQueue queue(db, runtime.executor(), 1);
    std::filesystem::create_directories(dir / "out");

    const std::string url = server.url("/sized/" + std::to_string(bytes) + ".mp4");
    auto inserted = runtime.block_on(db.run(
        [](Connection& c, std::string url, std::string out) {
            return c.execute(
                "INSERT INTO jobs (id, url, preset, output_dir, options_json, status, progress_json, "
                "created_at) "
                "VALUES ('bench', ?, 'best', ?, '{}', 'starting', '{}', 1)",
                {url, out});
        },
        url, (dir / "out").string()));
    if (!inserted) return 1;
    auto job = runtime.block_on(get_job(db, "bench"));
    if (!job || !*job) return 1;

    // Warm the engine lookup so its --version probes are not counted, and
    // the desktop's proxy settings: the window has GIO and its settings
    // backend loaded long before a download starts, this bench has not.
    (void)locate_engine(ToolEnvironment::from_process(std::nullopt));
    (void)detect_system_proxy();

    const double self_before = cpu_seconds(RUSAGE_SELF);
    const double self_system_before = system_seconds(RUSAGE_SELF);
    const double children_before = cpu_seconds(RUSAGE_CHILDREN);
    const long wake_ups_before = wake_ups();
    const auto started = std::chrono::steady_clock::now();
    auto result = runtime.block_on(run_job(queue, app, **job, std::make_shared<JobControl>()));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double ours = cpu_seconds(RUSAGE_SELF) - self_before;
    const double ours_system = system_seconds(RUSAGE_SELF) - self_system_before;
    const long waits = wake_ups() - wake_ups_before;
    // Reaped children: yt-dlp, plus the version probes of this run's tool lookup.
    const double engine = cpu_seconds(RUSAGE_CHILDREN) - children_before;

    auto row = runtime.block_on(get_job(db, "bench"));
    const bool completed = result && row && *row && (*row)->status == JobStatus::Completed;
    std::size_t events = app.emitted().size();
    const double ratio = engine > 0 ? ours / engine * 100.0 : 0.0;
    std::printf("download of %ld MiB: %s in %.2f s (%.0f MiB/s), %zu events, %ld waits of our threads\n",
                megabytes, completed ? "completed" : "FAILED", wall, megabytes / wall, events, waits);
    std::printf(
        "back end CPU %.3f s (%.3f s of it in the kernel), yt-dlp (and its tool probes) CPU %.3f s: %.2f%% "
        "-> %s (target <= 2%%)\n",
        ours, ours_system, engine, ratio, ratio <= 2.0 ? "PASS" : "OVER");
    return completed ? 0 : 1;
}
