// How fast the back end drains a chatty yt-dlp's standard output: a fake
// engine writes `megabytes` of ordinary lines, one write per line as yt-dlp
// does, then names its file; every line is read, classified and logged.
// Target: output drains at disk speed, so the engine never waits on a full
// pipe for long (the figure to watch is MB/s beside a plain copy of the same
// bytes to a file).
//
//   bench_output_drain [megabytes]   (default 100)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "infrastructure/db/database.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/runtime/runtime.h"
#include "services/download/run_job.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

using namespace vexa;

namespace {

// Lines of 100 bytes, each written and flushed by itself.
std::string engine_script(const std::filesystem::path& file, long lines) {
    return "#!/bin/sh\n"
           "if [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n"
           "/usr/bin/python3 -u -c 'import sys\n"
           "pad = \"x\" * 80\n"
           "for i in range(" +
           std::to_string(lines) +
           "): sys.stdout.write(\"line %09d %s\\n\" % (i, pad))\n'\n"
           "echo x > '" +
           file.string() +
           "'\n"
           "echo '__VEXA_FILE__ \"" +
           file.string() + "\"'\n";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
    const long lines = megabytes * 1000 * 1000 / 100;

    test_support::TempDir dir("vexa-bench-drain");
    const auto script = dir / "yt-dlp";
    test_support::write_file(script, engine_script(dir / "out" / "a.mp4", lines));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("VEXA_YTDLP", script.c_str(), 1);

    Runtime runtime(3);
    test_support::FakeApp app(runtime);
    app.set_app_data_dir(dir / "data");
    auto opened = runtime.block_on(open_database(dir / "data" / "vexa-gui.db"));
    if (!opened) return 1;
    DbPool db = std::move(*opened);
    JobQueue queue(db, runtime.executor(), 1);
    std::filesystem::create_directories(dir / "out");
    auto inserted = runtime.block_on(db.run(
        [](Connection& c, std::string out) {
            return c.execute(
                "INSERT INTO jobs (id, url, preset, output_dir, options_json, status, progress_json, "
                "created_at) "
                "VALUES ('bench', 'https://example.org/v', 'best', ?, '{}', 'starting', '{}', 1)",
                {out});
        },
        (dir / "out").string()));
    if (!inserted) return 1;
    auto job = runtime.block_on(get_job(db, "bench"));
    if (!job || !*job) return 1;

    // The engine alone, its output thrown away: what yt-dlp's side costs.
    const auto alone_started = std::chrono::steady_clock::now();
    if (std::system((script.string() + " > /dev/null").c_str()) != 0) return 1;
    const double alone = seconds_since(alone_started);

    const auto started = std::chrono::steady_clock::now();
    auto result = runtime.block_on(run_job(queue, app, **job, std::make_shared<JobControl>()));
    const double wall = seconds_since(started);

    auto row = runtime.block_on(get_job(db, "bench"));
    const bool completed = result && row && *row && (*row)->status == JobStatus::Completed;
    std::error_code error;
    const auto logged = std::filesystem::file_size(dir / "data" / "logs" / "bench.log", error);
    std::printf(
        "%ld MB of output in %ld lines: %s in %.2f s (%.1f MB/s); the engine alone into /dev/null %.2f s "
        "(%.1f MB/s); log %.1f MB\n",
        megabytes, lines, completed ? "completed" : "FAILED", wall, megabytes / wall, alone,
        megabytes / alone, error ? 0.0 : static_cast<double>(logged) / 1e6);
    return completed ? 0 : 1;
}
