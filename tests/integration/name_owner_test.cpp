// Whose is what lies under a name, by what the program knows of its files:
// a real database and real files, without yt-dlp.
#include "services/jobs/name_owner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "services/download/run_rows.h"
#include "services/jobs/job_files.h"
#include "services/jobs/known_files.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"
#include "support/runner_world.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test_support::RunnerWorld;
using test_support::write_file;

// Both videos share the file name clip.mp4 and differ only in their directory, so they map to the
// same output name and can contend for it.
constexpr const char* kVideo = "Generic:http://127.0.0.1/a/clip.mp4";
constexpr const char* kOtherVideo = "Generic:http://127.0.0.1/b/clip.mp4";

// A fresh world per case: the job is claimed for the first video, and path is the name the cases
// arrange files around, under the canonical output folder.
struct Scene {
    RunnerWorld world;
    fs::path path = fs::canonical(world.out_dir()) / "clip [clip].mp4";
    Job job = world.claim("http://127.0.0.1/a/clip.mp4");

    // Records the file at path as holding the given video, with its identity read now. Later edits
    // to the file are then judged against that identity: a chmod and an append keep it this
    // video's, while a delete and rewrite make it unknown.
    void known_file(const char* video, std::optional<std::string> streams = std::nullopt) {
        auto identity = identity_of(path.string());
        ASSERT_TRUE(identity);
        ASSERT_TRUE(world.runtime().block_on(
            remember_file(world.db(), path.string(), video, *identity, std::move(streams))));
    }
    // Records a download under path; unlike known_file, no identity is taken.
    void known_download(const char* video, std::optional<std::string> streams = std::nullopt) {
        ASSERT_TRUE(world.runtime().block_on(
            remember_download(world.db(), path.string(), video, std::move(streams))));
    }
    // Reads back what the database still holds for this name and its prefix after owner_of_name
    // ran. A failed read fails the test and yields an empty KnownName.
    KnownName known() {
        auto known =
            world.runtime().block_on(known_name(world.db(), path.string(), name_prefix(path.string())));
        EXPECT_TRUE(known);
        return known.value_or(KnownName{});
    }
};

// The owner expected from owner_of_name, and whether the file record and download record should
// still exist after the call.
struct Case {
    const char* label;
    std::function<void(Scene&)> arrange;
    NameOwner owner;
    bool file_still_known;
    bool download_still_known;
};

// Each case starts from an empty Scene, so no record or file leaks from one case into the next.
const Case kCases[] = {
    {"nothing there", [](Scene&) {}, NameOwner::nobody, false, false},
    {"a file known to hold this video",
     [](Scene& s) {
         write_file(s.path, "media");
         s.known_file(kVideo);
     },
     NameOwner::this_video, true, false},
    {"a file known to hold another video",
     [](Scene& s) {
         write_file(s.path, "media");
         s.known_file(kOtherVideo);
     },
     NameOwner::other_video, true, false},
    {"this video's file, chmod-ed and grown since",
     [](Scene& s) {
         write_file(s.path, "media");
         s.known_file(kVideo);
         fs::permissions(s.path, fs::perms::owner_read | fs::perms::owner_write);
         std::ofstream(s.path, std::ios::app) << 'x';
     },
     NameOwner::this_video, true, false},
    {"this video's file, replaced by another: unknown, and no longer known",
     [](Scene& s) {
         write_file(s.path, "media");
         s.known_file(kVideo);
         fs::remove(s.path);
         write_file(s.path, "the user's own");
     },
     NameOwner::unknown, false, false},
    {"this video's file, deleted: nobody's, and no longer known",
     [](Scene& s) {
         write_file(s.path, "media");
         s.known_file(kVideo);
         fs::remove(s.path);
     },
     NameOwner::nobody, false, false},
    {"a file nobody knows", [](Scene& s) { write_file(s.path, "media"); }, NameOwner::unknown, false, false},
    {"a partial file known for this video",
     [](Scene& s) {
         // A partial file is the output name plus ".part"; the finished name itself stays absent.
         write_file(s.path.string() + ".part", "half");
         s.known_download(kVideo);
     },
     NameOwner::this_video, false, true},
    {"a partial file known for another video",
     [](Scene& s) {
         write_file(s.path.string() + ".part", "half");
         s.known_download(kOtherVideo);
     },
     NameOwner::other_video, false, true},
    {"a partial file nobody knows", [](Scene& s) { write_file(s.path.string() + ".part", "half"); },
     NameOwner::unknown, false, false},
    {"a download whose partial files are gone: nobody's, and no longer known",
     [](Scene& s) { s.known_download(kVideo); }, NameOwner::nobody, false, false},
    {"a file nobody knows beside this video's partial file",
     [](Scene& s) {
         // An unknown finished file outweighs this video's known partial file, yet the download
         // record survives.
         write_file(s.path, "media");
         write_file(s.path.string() + ".part", "half");
         s.known_download(kVideo);
     },
     NameOwner::unknown, false, true},
    // The job asks for the streams "v360+a64".
    {"this video's file in the job's streams",
     [](Scene& s) {
         write_file(s.path, "media");
         s.known_file(kVideo, "v360+a64");
     },
     NameOwner::this_video, true, false},
    {"this video's file in other streams",
     [](Scene& s) {
         write_file(s.path, "media");
         s.known_file(kVideo, "v180+a64");
     },
     NameOwner::other_video, true, false},
    {"this video's partial file in other streams",
     [](Scene& s) {
         write_file(s.path.string() + ".part", "half");
         s.known_download(kVideo, "v180");
     },
     NameOwner::other_video, false, true},
    {"another job's partial file of this video in other streams",
     [](Scene& s) {
         write_file(s.path.string() + ".part", "half");
         // A second job of the same URL stores its partial file in its own job file record, not
         // through remember_download. That is why download_still_known is false here while the
         // owner is still another video, judged by the other streams.
         Job other = s.world.claim("http://127.0.0.1/a/clip.mp4");
         other.files.video = kVideo;
         other.files.streams = "v180";
         ASSERT_TRUE(other.files.add_download(s.path.string()));
         ASSERT_TRUE(s.world.runtime().block_on(
             store_file_record(s.world.db(), other.id, serialize_job_file_record(other.files))));
     },
     NameOwner::other_video, false, false},
    {"this video's file beside another video's partial file",
     [](Scene& s) {
         // Another video's partial file decides the owner even beside this video's known file, and
         // both records stay.
         write_file(s.path, "media");
         s.known_file(kVideo);
         write_file(s.path.string() + ".part", "half");
         s.known_download(kOtherVideo);
     },
     NameOwner::other_video, true, true},
};

TEST(NameOwner, WhatIsKnownOfAFileOutlivesItsJobUntilTheFileGoes) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        // The job's streams are set before arrange runs, so cases that record streams are compared
        // against "v360+a64".
        scene.job.files.streams = "v360+a64";
        c.arrange(scene);
        const JobControl control;
        // owner_of_name is always asked on behalf of kVideo, so "this video" in the labels means
        // kVideo.
        auto owner = scene.world.runtime().block_on(owner_of_name(
            scene.world.queue(), scene.world.app(), scene.job, kVideo, scene.path.string(), control));
        EXPECT_EQ(owner, c.owner);
        KnownName known = scene.known();
        EXPECT_EQ(known.file.has_value(), c.file_still_known);
        EXPECT_EQ(!known.downloads.empty(), c.download_still_known);
    }
}

// Whose the sidecars beside a name are (subtitles here): they count as much
// as the file, since yt-dlp keeps those it finds for whatever video it writes.
TEST(NameOwner, SidecarsAreJudgedLikeTheFile) {
    struct SidecarCase {
        const char* label;
        std::function<void(Scene&, const fs::path&)> arrange;
        NameOwner owner;
        bool sidecar_still_known;
    };
    // Records a sidecar with the identity it has now, the same way known_file does for the main
    // file.
    auto known_sidecar = [](Scene& s, const fs::path& sidecar, const char* video) {
        auto identity = identity_of(sidecar.string());
        ASSERT_TRUE(identity);
        ASSERT_TRUE(s.world.runtime().block_on(
            remember_sidecars(s.world.db(), {KnownFile{sidecar.string(), video, identity}})));
    };
    // Only some cases write the main file; in those labelled "the file deleted" only the subtitles
    // exist at the name.
    const SidecarCase cases[] = {
        {"subtitles known as this video's, the file deleted",
         [&](Scene& s, const fs::path& vtt) {
             write_file(vtt, "WEBVTT");
             known_sidecar(s, vtt, kVideo);
         },
         NameOwner::this_video, true},
        {"subtitles known as another video's, the file deleted",
         [&](Scene& s, const fs::path& vtt) {
             write_file(vtt, "WEBVTT");
             known_sidecar(s, vtt, kOtherVideo);
         },
         NameOwner::other_video, true},
        {"subtitles nobody knows", [](Scene&, const fs::path& vtt) { write_file(vtt, "WEBVTT"); },
         NameOwner::unknown, false},
        {"this video's file beside subtitles nobody knows",
         [](Scene& s, const fs::path& vtt) {
             // One unknown sidecar makes the whole name unknown even though the main file is this
             // video's.
             write_file(s.path, "media");
             s.known_file(kVideo);
             write_file(vtt, "WEBVTT");
         },
         NameOwner::unknown, false},
        {"this video's file and subtitles",
         [&](Scene& s, const fs::path& vtt) {
             write_file(s.path, "media");
             s.known_file(kVideo);
             write_file(vtt, "WEBVTT");
             known_sidecar(s, vtt, kVideo);
         },
         NameOwner::this_video, true},
        {"this video's partial file beside another video's subtitles",
         [&](Scene& s, const fs::path& vtt) {
             write_file(s.path.string() + ".part", "half");
             s.known_download(kVideo);
             write_file(vtt, "WEBVTT");
             known_sidecar(s, vtt, kOtherVideo);
         },
         NameOwner::other_video, true},
        {"this video's subtitles replaced by another file: unknown, and no longer known",
         [&](Scene& s, const fs::path& vtt) {
             write_file(vtt, "WEBVTT");
             known_sidecar(s, vtt, kVideo);
             fs::remove(vtt);
             write_file(vtt, "WEBVTT other");
         },
         NameOwner::unknown, false},
        {"another video's subtitles, deleted: nobody's, and no longer known",
         [&](Scene& s, const fs::path& vtt) {
             write_file(vtt, "WEBVTT");
             known_sidecar(s, vtt, kOtherVideo);
             fs::remove(vtt);
         },
         NameOwner::nobody, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        // The sidecar shares the output name's stem, with a language tag and a .vtt extension, in
        // the same folder.
        const fs::path vtt = scene.path.parent_path() / "clip [clip].en.vtt";
        c.arrange(scene, vtt);
        const JobControl control;
        auto owner = scene.world.runtime().block_on(owner_of_name(
            scene.world.queue(), scene.world.app(), scene.job, kVideo, scene.path.string(), control));
        EXPECT_EQ(owner, c.owner);
        // At most one sidecar is arranged per case, so the expected count is 0 or 1.
        EXPECT_EQ(scene.known().sidecars.size(), c.sidecar_still_known ? 1u : 0u);
    }
}

// Recording a sidecar never takes over one known as another video's on the
// same file: two runs wrote it at once.
TEST(NameOwner, ASidecarKnownAsAnotherVideosStaysItsOwn) {
    Scene scene;
    const fs::path vtt = scene.path.parent_path() / "clip [clip].en.vtt";
    write_file(vtt, "WEBVTT");
    auto identity = identity_of(vtt.string());
    ASSERT_TRUE(identity);
    auto remember = [&](const char* video) {
        ASSERT_TRUE(scene.world.runtime().block_on(
            remember_sidecars(scene.world.db(), {KnownFile{vtt.string(), video, identity}})));
    };
    // The same file with the same identity is recorded twice, once for each video. Only one row
    // remains, and it keeps the video recorded first.
    remember(kOtherVideo);
    remember(kVideo);
    auto known = scene.known();
    ASSERT_EQ(known.sidecars.size(), 1u);
    EXPECT_EQ(known.sidecars[0].video, kOtherVideo);
}

// The table keeps at most its cap of rows: those seen longest ago go first.
TEST(NameOwner, KnownFilesAreBounded) {
    RunnerWorld world;
    // Fills the table to exactly its cap inside one immediate transaction. Rows are /out/0 up to
    // /out/(cap-1), with seen_at equal to the index, so /out/0 is the one seen longest ago.
    auto fill = world.runtime().block_on(world.db().run([](Connection& c) -> Result<void> {
        auto transaction = Transaction::begin_immediate(c);
        if (!transaction) return fail(std::move(transaction.error()));
        for (std::size_t i = 0; i < kMaxKnownFiles; ++i) {
            auto added = c.execute(
                "INSERT INTO known_files (kind, path, video, identity, seen_at) VALUES ('download', ?, 'v', "
                "NULL, ?)",
                {"/out/" + std::to_string(i), static_cast<std::int64_t>(i)});
            if (!added) return fail(std::move(added.error()));
        }
        return transaction->commit();
    }));
    ASSERT_TRUE(fill);
    // One more row pushes the table past its cap, so one old row has to go.
    ASSERT_TRUE(world.runtime().block_on(remember_download(world.db(), "/out/new", "v")));
    // Packs the count and the smallest index into one integer as n * 1000000 + oldest, which holds
    // while the cap stays below a million. substr(path, 6) skips the five characters of "/out/".
    auto count = world.runtime().block_on(world.db().run([](Connection& c) -> Result<std::int64_t> {
        auto row = c.fetch_optional(
            "SELECT count(*) AS n, min(CAST(substr(path, 6) AS INTEGER)) AS oldest FROM known_files WHERE "
            "path <> "
            "'/out/new'");
        if (!row) return fail(std::move(row.error()));
        auto n = (*row)->integer("n");
        auto oldest = (*row)->integer("oldest");
        // count and min are null only when no row matches, which is read as a failure.
        if (!n || !oldest) return fail(new_app_error("test", "unreadable"));
        return *n * 1'000'000 + *oldest;
    }));
    ASSERT_TRUE(count);
    // With a cap of 3, rows 0, 1 and 2 plus /out/new leave rows 1 and 2 besides the new one: 2 *
    // 1000000 + 1, so the count is cap - 1 and the oldest left is 1.
    EXPECT_EQ(*count / 1'000'000, static_cast<std::int64_t>(kMaxKnownFiles) - 1);
    EXPECT_EQ(*count % 1'000'000, 1) << "the row seen longest ago went";
}

}  // namespace
}  // namespace vexa
