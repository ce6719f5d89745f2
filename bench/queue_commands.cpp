// Enqueueing 1,000 jobs at once and listing 10,000 through the page commands,
// on a real database file. Prints the figures beside their targets.

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/download_commands.h"
#include "commands/job_commands.h"
#include "infrastructure/db/database.h"
#include "infrastructure/db/job_row.h"
#include "infrastructure/runtime/allocator_tuning.h"
#include "infrastructure/runtime/runtime.h"
#include "models/download_options.h"
#include "models/job_json_writer.h"
#include "services/jobs/job_actions.h"
#include "services/queue/queue_scheduler.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace {

using namespace vexa;
using Clock = std::chrono::steady_clock;

// kBatches times kBatchSize gives the 10,000 rows that the listing checks for and reports; the
// batches pile up, so each later batch inserts into a fuller table.
constexpr int kBatches = 10;
constexpr int kBatchSize = 1000;
constexpr int kListRounds = 10;
// The targets only choose PASS or OVER in report; a median over its target still lets run return
// 0.
constexpr double kEnqueueTargetMs = 200;
constexpr double kListTargetMs = 50;

double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (every thread), for a figure that a loaded
// machine inflates less than the wall clock.
double cpu_millis() {
    // User plus system time, so time spent by the runtime's worker threads counts too; for
    // example, 2 s and 500000 µs make 2500 ms.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Takes a copy and sorts it; with an even count it picks the upper middle value, so for 10 values
// it returns index 5, the sixth smallest. It needs at least one value, and every vector here gets
// one per batch or round before use.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The options go through serialize_download_options and are parsed back, so each request carries
// them in the form that function writes; this runs once per request, before the timer starts.
nlohmann::ordered_json subtitle_options() {
    DownloadOptions options;
    options.write_subs = true;
    options.sub_langs = "zh-Hans,en";
    return nlohmann::ordered_json::parse(serialize_download_options(options));
}

// What the new-download view sends for one picked playlist entry.
nlohmann::ordered_json request(const std::string& folder, int batch, int n) {
    // The batch and entry numbers make every link unique across all 10,000 jobs; for example,
    // batch 3, entry 42 gives v=b03e0042.
    return {{"url", fmt::format("https://media.example.com/watch?v=b{:02}e{:04}", batch, n)},
            {"title", fmt::format("Playlist entry {} of batch {} — a title of ordinary length", n, batch)},
            {"uploader", "Some Channel"},
            {"thumbnail", fmt::format("https://media.example.com/thumbs/b{:02}e{:04}.jpg", batch, n)},
            {"duration", 754.5},
            {"preset", "mp4-720"},
            {"outputDir", folder},
            {"options", subtitle_options()}};
}

void report(const char* what, double measured, double target) {
    // PASS only when the measurement is strictly below the target; an equal value prints OVER.
    fmt::print("{:<44} {:>8.1f} ms   target < {:>5.0f} ms   {}\n", what, measured, target,
               measured < target ? "PASS" : "OVER");
}

int run() {
    tune_allocator();  // as the program does
    test_support::TempDir dir("vexa-bench-queue");
    Runtime runtime;
    auto opened = runtime.block_on(open_database(dir / "vexa-gui.db"));
    if (!opened) {
        fmt::print(stderr, "cannot open the database: {}\n", opened.error().message);
        return 1;
    }
    DbPool db = std::move(*opened);
    test_support::FakeApp app(runtime);
    app.state().set_db(db);
    // The scheduler is not started: the jobs stay queued and only the commands run.
    app.state().set_queue(new_job_queue(runtime, db, 3));
    const std::string folder = (dir / "downloads").string();

    std::vector<double> enqueue_ms;
    std::vector<double> enqueue_cpu_ms;
    for (int batch = 0; batch < kBatches; ++batch) {
        auto requests = nlohmann::ordered_json::array();
        // The requests are built before start is taken, so the timing covers the command alone and
        // not the JSON construction.
        for (int n = 0; n < kBatchSize; ++n) requests.push_back(request(folder, batch, n));
        nlohmann::ordered_json args{{"requests", std::move(requests)}};
        auto start = Clock::now();
        double cpu = cpu_millis();
        auto answer = runtime.block_on(enqueue_jobs_command(app, std::move(args)));
        enqueue_ms.push_back(millis_since(start));
        enqueue_cpu_ms.push_back(cpu_millis() - cpu);
        // Each request must come back as one entry; a short answer means part of the batch was not
        // enqueued.
        if (!answer || answer->size() != kBatchSize) {
            fmt::print(stderr, "enqueue_jobs failed in batch {}: {}\n", batch,
                       answer ? answer->dump().substr(0, 200) : answer.error().value.dump());
            return 1;
        }
    }

    std::vector<double> list_command_ms;
    std::vector<double> list_command_cpu_ms;
    std::vector<double> list_service_ms;
    for (int round = 0; round < kListRounds; ++round) {
        auto start = Clock::now();
        double cpu = cpu_millis();
        auto answer = runtime.block_on(list_jobs_command(app, nlohmann::ordered_json::object()));
        list_command_ms.push_back(millis_since(start));
        list_command_cpu_ms.push_back(cpu_millis() - cpu);
        // The command answers with JSON text, and it is parsed only to count the entries; the
        // parse happens after the timing is recorded.
        if (!answer || nlohmann::ordered_json::parse(*answer).size() != kBatches * kBatchSize) {
            fmt::print(stderr, "list_jobs failed\n");
            return 1;
        }
        start = Clock::now();
        // This is the same listing without the command layer and without JSON, which shows how
        // much of the command's time the JSON takes.
        auto jobs = runtime.block_on(list_jobs(db, std::nullopt));
        list_service_ms.push_back(millis_since(start));
        if (!jobs) return 1;
    }

    // Where the listing's time goes.
    std::vector<double> fetch_ms, read_ms, json_ms;
    for (int round = 0; round < kListRounds; ++round) {
        // Runs on a single pooled connection inside db.run and times the SELECT, the row
        // conversion and the JSON writing apart; this leaves out the pool's handoff, which the
        // figures above include.
        auto split = [&](Connection& connection) -> Result<void> {
            auto start = Clock::now();
            auto rows = connection.fetch_all("SELECT * FROM jobs ORDER BY created_at ASC, id ASC");
            fetch_ms.push_back(millis_since(start));
            if (!rows) return fail(rows.error());
            start = Clock::now();
            auto jobs = jobs_from_rows(*rows);
            read_ms.push_back(millis_since(start));
            if (!jobs) return fail(jobs.error());
            start = Clock::now();
            std::string answer = "[";
            JobJsonWriter writer;
            for (const auto& job : *jobs) {
                // After the opening bracket, a comma goes before every job except the first.
                if (answer.size() > 1) answer += ',';
                writer.append(answer, job);
            }
            answer += ']';
            json_ms.push_back(millis_since(start));
            return {};
        };
        if (!runtime.block_on(db.run(split))) return 1;
    }

    fmt::print("Job commands on a real database file ({} batches, {} list rounds; medians)\n", kBatches,
               kListRounds);
    report("enqueue_jobs, 1,000 requests", median(enqueue_ms), kEnqueueTargetMs);
    fmt::print("{:<44} {:>8.1f} ms   (CPU time)\n", "", median(enqueue_cpu_ms));
    // The first batch is the only one that meets an empty table, so it is reported on its own next
    // to the median.
    fmt::print("{:<44} {:>8.1f} ms   (first batch, empty table)\n", "", enqueue_ms.front());
    fmt::print("{:<44} {:>8.1f} ms   (slowest batch)\n", "",
               *std::max_element(enqueue_ms.begin(), enqueue_ms.end()));
    report("list_jobs over 10,000 rows (command, JSON)", median(list_command_ms), kListTargetMs);
    fmt::print("{:<44} {:>8.1f} ms   (CPU time)\n", "", median(list_command_cpu_ms));
    fmt::print("{:<44} {:>8.1f} ms   (rows read into a list of jobs, no JSON)\n", "",
               median(list_service_ms));
    fmt::print("{:<44} {:>8.1f} ms   (apart: the SELECT, rows kept)\n", "", median(fetch_ms));
    fmt::print("{:<44} {:>8.1f} ms   (apart: kept rows into jobs)\n", "", median(read_ms));
    fmt::print("{:<44} {:>8.1f} ms   (apart: jobs written as JSON text)\n", "", median(json_ms));
    return 0;
}

}  // namespace

int main() {
    // Anything thrown out of run as a std::exception is printed and turned into exit code 1.
    try {
        return run();
    } catch (const std::exception& error) {
        fmt::print(stderr, "bench failed: {}\n", error.what());
        return 1;
    }
}
