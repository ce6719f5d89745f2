// What the user waits for around the outside tools, beside what the tools
// themselves take, measured in the same run:
//
// - job start: run_job called -> yt-dlp running (the job turns "downloading"),
//   against the slowest of the three tool finders run alone (target: at most
//   50 ms more); the finders one after the other are shown for comparison;
// - probe: run_probe of a page, a direct clip and a feed of the local media
//   site, against `yt-dlp --version` followed by `yt-dlp -J` of the same link
//   (target: at most 1.05x).
//
//   bench_tool_lookups [rounds]   (default 11; medians are printed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/db/database.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/http/system_proxy.h"
#include "infrastructure/process/run_and_capture.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/detect_js_runtime.h"
#include "infrastructure/tools/find_tools.h"
#include "infrastructure/tools/locate_engine.h"
#include "infrastructure/tools/probe_ffmpeg.h"
#include "infrastructure/tools/tool_version.h"
#include "job_bench.h"
#include "services/download/probe_media.h"
#include "services/download/run_job.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"

using namespace vexa;
using namespace vexa::bench;

namespace {

struct Timing {
    explicit Timing(const char* label) : name(label) {}
    const char* name;
    std::vector<double> ours, floor;
};

// Ours and its floor are measured in the same round, one right after the
// other. The verdict is on the median of the rounds' own margins (ours minus
// what the target allows over that round's floor): a load that drifts from
// round to round disturbs it less than comparing the two medians. The
// medians are printed beside it.
void print(const Timing& row, double target_ratio, double target_extra_ms) {
    std::vector<double> extra, ratio, margin;
    for (std::size_t i = 0; i < row.ours.size() && i < row.floor.size(); ++i) {
        extra.push_back(row.ours[i] - row.floor[i]);
        ratio.push_back(row.floor[i] > 0 ? row.ours[i] / row.floor[i] : 0.0);
        margin.push_back(row.ours[i] - (row.floor[i] * target_ratio + target_extra_ms));
    }
    bool pass = !margin.empty() && median(margin) <= 0.0;
    std::printf("  %-34s %7.0f ms   floor %7.0f ms   per round %+5.0f ms  %.2fx  %s\n", row.name,
                median(row.ours), median(row.floor), median(extra), median(ratio), pass ? "PASS" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;

    JobWorld world("vexa-bench-tools");
    if (!world.db) return 1;
    auto& [server, dir, runtime, app, db] = world;
    JobQueue queue(*db, runtime.executor(), 1);
    // The window has the desktop's proxy settings loaded long before a job starts.
    (void)detect_system_proxy();

    EngineStatus engine = locate_engine(tools());
    if (!engine.available || !engine.path) {
        std::fprintf(stderr, "no yt-dlp found\n");
        return 1;
    }
    const std::filesystem::path ytdlp = *engine.path;

    Timing alone_engine("yt-dlp --version alone"), alone_ffmpeg("ffmpeg -version alone"),
        alone_runtime("script runtime alone");
    std::vector<double> one_after_another, side_by_side;
    Timing job_start("job start: run_job -> yt-dlp running");
    const char* probe_paths[] = {"/page.html", "/clip.mp4", "/feed.xml"};
    std::vector<Timing> probes{Timing("probe: page"), Timing("probe: direct clip"), Timing("probe: feed")};
    bool failed = false;

    for (int round = 0; round < rounds; ++round) {
        // The finders, each alone, then one after another, then side by side.
        double e = time_ms([] { (void)locate_engine(tools()); });
        double f = time_ms([] { (void)probe_ffmpeg(std::nullopt, tools()); });
        double r = time_ms([] { (void)detect_js_runtime(tools()); });
        alone_engine.ours.push_back(e);
        alone_ffmpeg.ours.push_back(f);
        alone_runtime.ours.push_back(r);
        double slowest = std::max({e, f, r});
        one_after_another.push_back(time_ms([] {
            (void)locate_engine(tools());
            (void)probe_ffmpeg(std::nullopt, tools());
            (void)detect_js_runtime(tools());
        }));
        side_by_side.push_back(time_ms([&] {
            (void)runtime.block_on(
                find_tools(runtime.blocking(BlockingKind::download), std::nullopt, tools()));
        }));

        // One whole job of the small clip; only its start is timed.
        std::string id = "bench-" + std::to_string(round);
        auto inserted = runtime.block_on(db->run(
            [](Connection& c, std::string id, std::string url, std::string out) {
                return c.execute(
                    "INSERT INTO jobs (id, url, preset, output_dir, options_json, status, progress_json, "
                    "created_at) VALUES (?, ?, 'best', ?, '{}', 'starting', '{}', 1)",
                    {id, url, out});
            },
            id, server.url("/clip.mp4"), (dir / "out" / id).string()));
        auto job = runtime.block_on(get_job(*db, id));
        if (!inserted || !job || !*job) return 1;
        app.reset();
        auto start = Clock::now();
        auto ran = runtime.block_on(run_job(queue, app, **job, std::make_shared<JobControl>()));
        auto downloading = app.downloading();
        if (!ran || !downloading) {
            failed = true;
        } else {
            job_start.ours.push_back(ms_between(start, *downloading));
            job_start.floor.push_back(slowest);
        }

        // Each probe beside yt-dlp's own two steps for the same link.
        for (std::size_t i = 0; i < probes.size(); ++i) {
            std::string link = server.url(probe_paths[i]);
            double floor = time_ms([&] {
                (void)query_tool_version(ytdlp, {"--version"});
                ProcessLaunch launch;
                launch.program = ytdlp;
                launch.args = {"--no-config", "--flat-playlist", "-J", "--skip-download", "--", link};
                (void)run_and_capture(launch, std::chrono::seconds(90), 64 * 1024 * 1024);
            });
            Result<ProbeResult> result = fail(new_app_error("none", ""));
            double ours =
                time_ms([&] { result = runtime.block_on(run_probe(runtime, *db, tools(), link, {})); });
            if (!result) failed = true;
            probes[i].ours.push_back(ours);
            probes[i].floor.push_back(floor);
        }
    }

    double load[1] = {0};
    (void)::getloadavg(load, 1);
    std::printf("tool lookups and what waits for them, %d rounds, medians (load average %.1f)\n", rounds,
                load[0]);
    std::printf("  %-34s %7.0f ms\n", alone_engine.name, median(alone_engine.ours));
    std::printf("  %-34s %7.0f ms\n", alone_ffmpeg.name, median(alone_ffmpeg.ours));
    std::printf("  %-34s %7.0f ms\n", alone_runtime.name, median(alone_runtime.ours));
    std::printf("  %-34s %7.0f ms\n", "the three one after another", median(one_after_another));
    std::printf("  %-34s %7.0f ms\n", "the three side by side", median(side_by_side));
    print(job_start, 1.0, 50.0);
    for (const auto& probe : probes) print(probe, 1.05, 0.0);
    if (failed) std::printf("  some job or probe FAILED\n");
    return failed ? 1 : 0;
}
