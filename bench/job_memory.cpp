// The process's memory over thousands of jobs run as a user runs them: queued
// in batches through the page's commands, run by the real queue and runner
// (a fake yt-dlp that answers like the real one: the file gate, progress, the
// printed file), some cancelled while they download and retried, some
// cancelled while queued, some failing, some removed with their files, the
// finished ones cleared every 100 jobs. After 100, 500, 1000, 2000 and 5000
// jobs, with the queue drained and cleared, it prints the resident set and
// the heap in use (mallinfo2), SQLite's share apart. Sound: the heap in use
// does not grow with the count once caches have filled.
//
//   bench_job_memory [jobs] [concurrency]   (default 5000 and 3)
//   VEXA_BENCH_LEAVE=1 heaptrack bench_job_memory 1000   (what is left, as leaks)
#include <fmt/format.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/download_commands.h"
#include "commands/job_commands.h"
#include "infrastructure/db/database.h"
#include "infrastructure/runtime/allocator_tuning.h"
#include "infrastructure/runtime/runtime.h"
#include "models/download_options.h"
#include "services/app/app_handle.h"
#include "services/queue/cancel_jobs.h"
#include "services/queue/queue_scheduler.h"
#include "support/temp_dir.h"

namespace {

using namespace vexa;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The window without its window: events are written out as the shell writes
// them, then dropped; nothing is kept.
class BenchApp : public AppHandle {
  public:
    BenchApp(Runtime& runtime, std::filesystem::path data) : runtime_(runtime), data_(std::move(data)) {}
    ~BenchApp() override {
        runtime_.stop();
        if (auto db = state_.db()) db->close();
    }

    Runtime& runtime() override { return runtime_; }
    AppState& state() override { return state_; }
    std::string version() const override { return "0.2.1"; }
    Result<std::filesystem::path> app_data_dir() const override { return data_; }
    tl::expected<void, std::string> emit(std::string_view event, const Json& payload) override {
        written_ += payload.dump().size();
        if (event == "job:updated" && payload.contains("progress") &&
            payload["progress"].value("downloadedBytes", Json()).is_number()) {
            std::lock_guard lock(mutex_);
            progressed_.insert(payload["id"].get<std::string>());
        }
        return {};
    }
    // Whether the page has been shown the job's progress: its partial file is known by then.
    bool progressed(const std::string& id) const {
        std::lock_guard lock(mutex_);
        return progressed_.contains(id);
    }
    void forget(const std::string& id) {
        std::lock_guard lock(mutex_);
        progressed_.erase(id);
    }
    void show_main_window() override {}
    void request_exit(int) override {}
    tl::expected<void, std::string> register_shortcut(const std::string&) override { return {}; }
    void unregister_all_shortcuts() override {}
    void apply_theme(const std::string&) override {}
    tl::expected<void, std::string> build_tray(const TrayMenu&) override { return {}; }
    asio::awaitable<Result<void>> reveal_in_explorer(std::string) override { co_return Result<void>{}; }
    void show_error(const std::string&, const AppError&) override {}
    void notify(const std::string&, const std::string&) override {}

  private:
    Runtime& runtime_;
    std::filesystem::path data_;
    AppState state_;
    std::atomic<std::size_t> written_ = 0;
    mutable std::mutex mutex_;
    std::set<std::string> progressed_;
};

// Answers like yt-dlp 2023.03.04 with the program's arguments: the title and
// filter markers, the file's turn at the gate (its FIFO), progress into a
// partial file, then the moved file, named by the template's number when
// it has one. Link n: n % 10 == 3 downloads until it
// is killed on its first attempt (the bench cancels and retries it);
// n % 17 == 5 fails as a missing page does.
std::string engine_script(const std::filesystem::path& marks) {
    return "#!/bin/sh\n"
           "if [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n"
           "gate=; link=; out=\n"
           "while [ $# -gt 0 ]; do\n"
           "  case \"$1\" in\n"
           "    --print-to-file) gate=$3; shift 3; continue ;;\n"
           "    -o) out=$2 ;;\n"
           "    --) link=$2; break ;;\n"
           "  esac\n"
           "  shift\n"
           "done\n"
           "n=${link##*=}\n"
           "number=$(printf '%s' \"$out\" | sed -n 's/.*\\( ([0-9]*)\\)\\.%(ext)s$/\\1/p')\n"
           "name=\"Clip $n [v$n]$number.mp4\"\n"
           "echo \"__VEXA_META__ \\\"Clip $n\\\"\"\n"
           "echo \"__VEXA_FILTER__ \\\"v$n\\\"\"\n"
           "if [ $((n % 17)) -eq 5 ]; then\n"
           "  echo 'ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found' >&2; exit 1\n"
           "fi\n"
           "echo \"__VEXA_VIDEO__ [\\\"Generic\\\", \\\"v$n\\\", \\\"$link\\\", \\\"$name\\\", 1, "
           "\\\"18\\\"]\"\n"
           "echo 1 > \"${gate%\\%(autonumber)d}1\"\n"
           "i=1\n"
           "while [ $i -le 4 ]; do\n"
           "  printf 'media bytes %s\\n' $i >> \"$name.part\"\n"
           "  echo \"__VEXA_DL__ {\\\"status\\\": \\\"downloading\\\", \\\"downloaded_bytes\\\": $((i * "
           "1024)), "
           "\\\"total_bytes\\\": 4096, \\\"speed\\\": 2048.5, \\\"eta\\\": $((4 - i)), \\\"filename\\\": "
           "\\\"$name\\\"}\"\n"
           "  if [ $((n % 10)) -eq 3 ] && [ ! -e '" +
           marks.string() + "'/$n ]; then : > '" + marks.string() +
           "'/$n; sleep 120; fi\n"
           "  i=$((i + 1))\n"
           "done\n"
           "mv \"$name.part\" \"$name\"\n"
           "echo \"__VEXA_FILE__ \\\"$PWD/$name\\\"\"\n";
}

struct Memory {
    double rss_mib = 0;
    double heap_in_use_mib = 0;  // mallinfo2: bytes in allocated blocks, every arena
    double heap_held_mib = 0;    // mallinfo2: from the system (arenas and mapped blocks)
    double sqlite_mib = 0;       // of the heap in use: SQLite's (page caches, schemas, statements)
    std::size_t threads = 0;
};

Memory measure() {
    Memory memory;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) memory.rss_mib = std::atof(line.c_str() + 6) / 1024.0;
        if (line.starts_with("Threads:")) memory.threads = std::strtoul(line.c_str() + 8, nullptr, 10);
    }
    struct mallinfo2 info = ::mallinfo2();
    memory.heap_in_use_mib = static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    memory.heap_held_mib = static_cast<double>(info.arena + info.hblkhd) / (1024.0 * 1024.0);
    sqlite3_int64 sqlite_now = 0;
    sqlite3_int64 sqlite_most = 0;
    if (::sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &sqlite_now, &sqlite_most, 0) == SQLITE_OK)
        memory.sqlite_mib = static_cast<double>(sqlite_now) / (1024.0 * 1024.0);
    return memory;
}

// Plays the user: keeps a few dozen jobs in the program, as a playlist's
// entries are added while earlier ones run, and acts on them as they go.
class Bench {
  public:
    Bench(const std::filesystem::path& dir, Runtime& runtime, BenchApp& app)
        : runtime_(runtime), app_(app), folder_((dir / "downloads").string()), marks_(dir / "marks") {
        std::filesystem::create_directories(folder_);
    }

    // Queues jobs until `total` have been queued, then waits until every one
    // has finished and clears them: nothing of them is left in the list.
    bool run_to(int total) {
        const auto give_up = std::chrono::steady_clock::now() + 30min;
        for (;;) {
            auto listed = jobs();
            if (!listed) return false;
            std::size_t unfinished = 0;
            for (const auto& [id, status] : *listed) {
                if (!act_on(id, status)) return false;
                if (!finished(status)) ++unfinished;
            }
            forget_gone(*listed);
            if (queued_ >= total && unfinished == 0) break;
            if (queued_ < total && unfinished < kInProgram) {
                if (!enqueue(std::min(kBatch, total - queued_))) return false;
                continue;
            }
            if (queued_ - cleared_at_ >= kClearEvery && !clear(clears_ % 4 != 3)) return false;
            if (std::chrono::steady_clock::now() > give_up) {
                fmt::print(stderr, "the jobs up to {} did not finish\n", total);
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return clear(true);
    }

  private:
    static constexpr std::size_t kInProgram = 24;
    static constexpr int kBatch = 8;
    static constexpr int kClearEvery = 100;

    struct Tracked {
        int n = 0;
        bool retried = false;
        bool removed = false;
    };

    template <class T>
    T call(asio::awaitable<T> task) {
        return runtime_.block_on(std::move(task));
    }

    Json request(int n) const {
        return {{"url", fmt::format("https://media.example.com/watch?v={}", n)},
                {"title", fmt::format("Clip {} — an entry of a long playlist", n)},
                {"uploader", "Some Channel"},
                {"thumbnail", fmt::format("https://media.example.com/thumbs/{}.jpg", n)},
                {"duration", 754.5},
                {"preset", "best"},
                {"outputDir", folder_},
                {"options", options_}};
    }

    // Every job of the list, with its status, as the page reads it.
    std::optional<std::vector<std::pair<std::string, std::string>>> jobs() {
        auto listed = call(list_jobs_command(app_, Json::object()));
        if (!listed) {
            fmt::print(stderr, "list_jobs failed: {}\n", listed.error().value.dump());
            return std::nullopt;
        }
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& job : Json::parse(*listed))
            found.emplace_back(job["id"].get<std::string>(), job["status"].get<std::string>());
        return found;
    }

    static bool finished(const std::string& status) {
        return status == "completed" || status == "failed" || status == "cancelled";
    }

    // A first attempt that hangs has written its mark before it sleeps.
    bool hanging(int n) const { return std::filesystem::exists(marks_ / std::to_string(n)); }

    bool enqueue(int count) {
        auto requests = Json::array();
        for (int i = 0; i < count; ++i) requests.push_back(request(queued_ + i));
        auto answer = call(enqueue_jobs_command(app_, Json{{"requests", std::move(requests)}}));
        if (!answer || answer->size() != static_cast<std::size_t>(count)) {
            fmt::print(stderr, "enqueue_jobs failed at job {}: {}\n", queued_,
                       answer ? answer->dump() : answer.error().value.dump());
            return false;
        }
        for (std::size_t i = 0; i < answer->size(); ++i) {
            const int n = queued_ + static_cast<int>(i);
            const auto id = (*answer)[i]["id"].get<std::string>();
            tracked_[id] = Tracked{n};
            // A few are cancelled before they start, as a user thins out a playlist.
            if (n % 25 == 7 && !answered("cancel_job", call(cancel_job_command(app_, Json{{"id", id}}))))
                return false;
        }
        queued_ += count;
        return true;
    }

    // Downloads that hang on their first attempt are cancelled once they
    // download, and retried; those cancelled while queued are retried too.
    // Some finished downloads are removed with their file.
    bool act_on(const std::string& id, const std::string& status) {
        auto found = tracked_.find(id);
        if (found == tracked_.end()) return true;
        Tracked& job = found->second;
        if (!job.retried && job.n % 10 == 3 && status == "downloading" && hanging(job.n) &&
            app_.progressed(id)) {
            job.retried = true;
            return answered("cancel_job", call(cancel_job_command(app_, Json{{"id", id}}))) &&
                   answered("retry_job", call(retry_job_command(app_, Json{{"id", id}})));
        }
        if (!job.retried && job.n % 25 == 7 && status == "cancelled") {
            job.retried = true;
            return answered("retry_job", call(retry_job_command(app_, Json{{"id", id}})));
        }
        if (!job.removed && job.n % 5 == 1 && status == "completed") {
            auto removed = call(remove_job_command(app_, Json{{"id", id}, {"deleteFile", true}}));
            // Its attempt may still be winding down after the row was stored: asked again later.
            if (!removed && removed.error().value.value("code", "") == "job_active") return true;
            job.removed = true;
            return answered("remove_job", removed);
        }
        return true;
    }

    static bool answered(const char* command, const CommandResult& result) {
        if (!result) fmt::print(stderr, "{} failed: {}\n", command, result.error().value.dump());
        return result.has_value();
    }

    // The bench keeps nothing of jobs that are gone from the list.
    void forget_gone(const std::vector<std::pair<std::string, std::string>>& listed) {
        std::set<std::string> present;
        for (const auto& [id, status] : listed) present.insert(id);
        std::erase_if(tracked_, [&](const auto& entry) {
            if (present.contains(entry.first)) return false;
            app_.forget(entry.first);
            return true;
        });
    }

    bool clear(bool delete_files) {
        ++clears_;
        cleared_at_ = queued_;
        if (auto cleared = call(clear_finished_command(app_, Json{{"deleteFiles", delete_files}}));
            !cleared) {
            fmt::print(stderr, "clear_finished failed: {}\n", cleared.error().value.dump());
            return false;
        }
        return true;
    }

    Runtime& runtime_;
    BenchApp& app_;
    std::string folder_;
    std::filesystem::path marks_;
    const Json options_ = Json::parse(serialize_download_options(DownloadOptions{}));
    std::map<std::string, Tracked> tracked_;
    int queued_ = 0;
    int cleared_at_ = 0;
    int clears_ = 0;
};

int run(int jobs, unsigned concurrency) {
    tune_allocator();  // as the program does
    test_support::TempDir dir("vexa-bench-memory");
    const auto marks = dir / "marks";
    std::filesystem::create_directories(marks);
    const auto script = dir / "yt-dlp";
    test_support::write_file(script, engine_script(marks));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("VEXA_YTDLP", script.c_str(), 1);
    // Debian's ffmpeg takes a third of a second to tell its version, which
    // every job asks: a stand-in answers as it does.
    const auto ffmpeg = dir / "ffmpeg";
    test_support::write_file(ffmpeg,
                             "#!/bin/sh\necho 'ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the "
                             "FFmpeg developers'\n");
    std::filesystem::permissions(ffmpeg, std::filesystem::perms::owner_all);
    ::setenv("VEXA_FFMPEG", ffmpeg.c_str(), 1);

    Runtime runtime;
    BenchApp app(runtime, dir / "data");
    auto opened = runtime.block_on(open_database(dir / "data" / "vexa-gui.db"));
    if (!opened) {
        fmt::print(stderr, "cannot open the database: {}\n", opened.error().message);
        return 1;
    }
    DbPool db = std::move(*opened);
    auto queue = new_job_queue(runtime, db, concurrency);
    app.state().set_db(db);
    app.state().set_queue(queue);
    start_queue(queue, app);

    Bench bench(dir.path(), runtime, app);
    const auto started = std::chrono::steady_clock::now();
    fmt::print("{:>6}  {:>9}  {:>12}  {:>12}  {:>12}  {:>12}  {:>7}  {:>8}\n", "jobs", "RSS MiB",
               "heap in use", "of it SQLite", "the rest", "heap held", "threads", "seconds");
    std::vector<std::pair<int, Memory>> figures;
    for (int checkpoint : {100, 500, 1000, 2000, 5000, 10000, 20000}) {
        if (checkpoint > jobs) break;
        if (!bench.run_to(checkpoint)) return 1;
        Memory memory = measure();
        figures.emplace_back(checkpoint, memory);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        fmt::print(
            "{:>6}  {:>9.1f}  {:>8.2f} MiB  {:>8.2f} MiB  {:>8.2f} MiB  {:>8.2f} MiB  {:>7}  {:>8.0f}\n",
            checkpoint, memory.rss_mib, memory.heap_in_use_mib, memory.sqlite_mib,
            memory.heap_in_use_mib - memory.sqlite_mib, memory.heap_held_mib, memory.threads, seconds);
        std::fflush(stdout);
    }
    if (figures.size() >= 3) {
        // From the second checkpoint on: what grows with the count, caches filled.
        const auto& [from_jobs, from] = figures[1];
        const auto& [to_jobs, to] = figures.back();
        const double per_job = 1024.0 * 1024.0 / (to_jobs - from_jobs);
        fmt::print(
            "per job from {} to {}: heap in use {:+.0f} bytes (SQLite {:+.0f}, the rest {:+.0f}), RSS "
            "{:+.0f} bytes\n",
            from_jobs, to_jobs, (to.heap_in_use_mib - from.heap_in_use_mib) * per_job,
            (to.sqlite_mib - from.sqlite_mib) * per_job,
            (to.heap_in_use_mib - to.sqlite_mib - from.heap_in_use_mib + from.sqlite_mib) * per_job,
            (to.rss_mib - from.rss_mib) * per_job);
    }
    if (std::getenv("VEXA_BENCH_LEAVE")) {
        // Ends here, nothing torn down: under heaptrack, what the jobs left
        // behind is listed as leaked.
        std::fflush(stdout);
        std::exit(0);
    }
    stop_jobs_for_quit(queue, runtime, 10s);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 5000;
    const unsigned concurrency = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 3;
    try {
        return run(jobs, concurrency);
    } catch (const std::exception& error) {
        fmt::print(stderr, "bench failed: {}\n", error.what());
        return 1;
    }
}
