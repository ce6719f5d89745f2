// A running download's folder look that answers late: the look at the job's
// folder, begun after the run was silent for the path limit, does not answer
// because the folder stops answering, but before its answer comes yt-dlp
// prints again, or ends well. Such an answer counts for nothing: the run is
// not killed, and a download that ended well is completed with its file,
// whose own looks are made and answered though the folder is then known not
// to answer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "infrastructure/db/database.h"
#include "stalling_mount.h"
#include "support/runner_world.h"
#include "support/scoped_env.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test_support::RunnerWorld;
using test_support::ScopedEnv;
using test_support::StallingMount;
using test_support::write_file;

// Whether `check` holds within `bound`; the bound only keeps a broken build
// from hanging the suite.
bool eventually(const std::function<bool()>& check, std::chrono::seconds bound = 60s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return check();
}

TEST(SilentRunLook, AnAnswerThatComesAfterTheRunSpokeOrEndedCountsForNothing) {
    struct Case {
        const char* name;
        const char* after_go;  // what the fake yt-dlp does once the look has begun
    };
    const Case cases[] = {
        {"printed again, then ended well", "echo '[download] still here'; wait_for end"},
        {"ended well", "true"},
    };
    for (const Case& c : cases) {
        RunnerWorld world;
        StallingMount share(world.dir() / "share", world.out_dir());
        if (!share.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
        const auto signals = world.dir() / "signals";
        std::filesystem::create_directories(signals);
        const auto folder = world.out_dir() / "job";
        std::filesystem::create_directories(folder);
        const std::string file = (folder / "a.mp4").string();
        // It writes its file and names it, then is silent until the test says go.
        const auto script = world.dir() / "yt-dlp";
        write_file(script,
                   "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n"
                   "wait_for() { while [ ! -e '" +
                       signals.string() + "'/$1 ]; do sleep 0.02; done; }\n" + "echo x > '" + file +
                       "'\necho '__VEXA_FILE__ \"" + file + "\"'\nwait_for go\n" + c.after_go + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        ScopedEnv engine("VEXA_YTDLP", script.string());

        Job job = world.claim("https://example.org/v");
        ASSERT_TRUE(world.runtime().block_on(world.db().run(
            [](Connection& connection, std::string id, std::string out) {
                return connection.execute("UPDATE jobs SET output_dir = ? WHERE id = ?", {out, id});
            },
            job.id, folder.string())));
        job = world.read(job.id);
        auto ran = std::async(std::launch::async, [&] { return world.run(job); });
        // The file is recorded as the job's; then the folder's listing, which
        // the watch's look reads, stops coming, while the files in it still answer.
        ASSERT_TRUE(eventually([&] { return !world.read(job.id).files.outputs.empty(); })) << c.name;
        share.hang_in("readdir:/job");
        // The watch's look at the folder is at work on the share.
        const std::string place = world.out_dir().string();
        ASSERT_TRUE(eventually([&] { return world.runtime().place_lanes().running(place) > 0; })) << c.name;
        write_file(signals / "go", "");
        // The look's answer: the folder does not answer.
        ASSERT_TRUE(eventually([&] {
            return world.runtime().hanging_places().find(folder.string()).has_value();
        })) << c.name;
        share.answer();
        write_file(signals / "end", "");

        ASSERT_EQ(ran.wait_for(60s), std::future_status::ready) << c.name;
        EXPECT_TRUE(ran.get()) << c.name;
        Job row = world.read(job.id);
        EXPECT_EQ(row.status, JobStatus::Completed) << c.name << ": " << world.log_of(job.id);
        EXPECT_EQ(row.output_path.value_or(""), file) << c.name;
    }
}

}  // namespace
}  // namespace vexa
