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

#include "fake_app.h"
#include "infrastructure/db/database.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/locate_engine.h"
#include "media_server.h"
#include "services/download/run_job.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"
#include "temp_dir.h"

using namespace vexa;

namespace {

double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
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
                "INSERT INTO jobs (id, url, preset, output_dir, options_json, status, progress_json, created_at) "
                "VALUES ('bench', ?, 'best', ?, '{}', 'starting', '{}', 1)",
                {url, out});
        },
        url, (dir / "out").string()));
    if (!inserted) return 1;
    auto job = runtime.block_on(get_job(db, "bench"));
    if (!job || !*job) return 1;

    // Warm the engine lookup so its --version probes are not counted.
    (void)locate_engine();

    const double self_before = cpu_seconds(RUSAGE_SELF);
    const double children_before = cpu_seconds(RUSAGE_CHILDREN);
    const auto started = std::chrono::steady_clock::now();
    auto result = runtime.block_on(run_job(queue, app, **job, std::make_shared<JobControl>()));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double ours = cpu_seconds(RUSAGE_SELF) - self_before;
    // Reaped children: yt-dlp, plus the version probes of this run's tool lookup.
    const double engine = cpu_seconds(RUSAGE_CHILDREN) - children_before;

    auto row = runtime.block_on(get_job(db, "bench"));
    const bool completed = result && row && *row && (*row)->status == JobStatus::Completed;
    std::size_t events = app.emitted().size();
    const double ratio = engine > 0 ? ours / engine * 100.0 : 0.0;
    std::printf("download of %ld MiB: %s in %.2f s (%.0f MiB/s), %zu events\n", megabytes,
                completed ? "completed" : "FAILED", wall, megabytes / wall, events);
    std::printf("back end CPU %.3f s, yt-dlp (and its tool probes) CPU %.3f s: %.2f%% -> %s (target <= 2%%)\n", ours,
                engine, ratio, ratio <= 2.0 ? "PASS" : "OVER");
    return completed ? 0 : 1;
}
