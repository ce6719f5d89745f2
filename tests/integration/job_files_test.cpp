// What deleting a job's files removes, on a real file system.
#include "services/jobs/job_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// Everything that changes a file without putting another in its place.
void change_without_replacing(const fs::path& path) {
    // Each step changes metadata or content in place; none of them puts a new inode at the path,
    // so the file stays the one that was written.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0) << "touch";
    // Not every file system takes user attributes; the others are enough there.
    (void)::setxattr(path.c_str(), "user.vexa.test", "1", 1, 0);
    // Renaming away and back keeps the same inode and device while changing the change time.
    fs::rename(path, path.string() + ".away");
    fs::rename(path.string() + ".away", path);
    // Appending one byte changes the size and the modification time, still on the same inode.
    std::ofstream(path, std::ios::app) << 'x';
}

// A job whose folder is `out` under a fresh directory, and the paths that
// must be gone or still there after its files are deleted.
struct Scene {
    // dir is declared before root because root's initializer reads it, and members are built in
    // declaration order.
    TempDir dir{"vexa-job-files"};
    // Canonical, so paths built from root match the real locations that record_written_file and
    // real_location store.
    fs::path root = fs::canonical(dir.path());
    // The job whose files delete_job_files is asked to remove.
    Job job;
    std::vector<Job> others;  // the other jobs that record any of the job's files
    // Names that other, running downloads have reserved; the reservation case fills it.
    FileReservations reservations;
    // Checked after deletion with symlink_status, so a link counts as present even when its target
    // is gone.
    std::vector<fs::path> gone;
    std::vector<fs::path> kept;

    Scene() {
        fs::create_directories(root / "out");
        job.id = "j1";
        job.url = "http://127.0.0.1/clip.mp4";
        job.output_dir = (root / "out").string();
    }

    // Creates any missing parent folders, writes bytes and returns the full path; different bytes
    // mark a file as another job's.
    fs::path file(const std::string& relative, const std::string& bytes = "media") {
        fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        write_file(path, bytes);
        return path;
    }

    // yt-dlp named `path` as a finished file, which the job recorded then.
    void finished(const fs::path& path) {
        // Recording fails for a relative path or a missing folder, and the ASSERT stops the case
        // there.
        auto recorded = record_written_file(path.string());
        ASSERT_TRUE(recorded) << path;
        ASSERT_TRUE(job.files.add_output(*recorded));
        // Only the first finished file becomes output_path, and an output_path a case set
        // beforehand is never overwritten.
        if (!job.output_path) job.output_path = path.string();
    }

    void downloaded_into(const fs::path& path) {
        // Only the folder needs to exist: several cases record a download name before writing any
        // file there.
        auto real = real_location(path.string());
        ASSERT_TRUE(real) << path;
        ASSERT_TRUE(job.files.add_download(*real));
    }

    // The job's run ended: it records what it left under its names as its own.
    void run_ended() {
        // Marks the run as ended, so the test does not record partial files a second time.
        run_recorded = true;
        std::vector<std::string> names = job.files.downloads;
        for (const auto& file : job.files.outputs) names.push_back(file.path);
        // Partial files are recorded from what exists now, so a partial file written after this
        // call is not the job's.
        for (const auto& name : names) {
            for (auto& partial : partial_files_of(name))
                ASSERT_TRUE(job.files.add_partial(std::move(partial)));
        }
    }
    // When a case leaves this false, the test calls run_ended just before deleting, after all of
    // the case's files exist.
    bool run_recorded = false;

    // Another job for the same video that completed on `path` too, or downloads into it.
    Job& other_job() {
        Job& other = others.emplace_back();
        // Ids count up from j2, since the size already includes the job just added.
        other.id = "j" + std::to_string(others.size() + 1);
        // Same URL with a query string appended.
        other.url = job.url + "?utm_source=30";
        return other;
    }
};

// One scenario: a label for SCOPED_TRACE and a function that builds files and fills gone and kept.
struct Case {
    const char* label;
    std::function<void(Scene&)> arrange;
};

const Case kCases[] = {
    {"each recorded file goes, one per section",
     [](Scene& s) {
         // Two recorded outputs; both go, while unrecorded names in the same folder stay.
         auto first = s.file("out/clip [0-2].mp4");
         auto second = s.file("out/clip [3-5].mp4");
         s.finished(first);
         s.finished(second);
         s.gone = {first, second};
         s.kept = {s.file("out/other [9].mp4"), s.file("out/notes.txt")};
     }},
    {"a recorded file outside the job's folder goes",
     [](Scene& s) {
         // A recorded file outside output_dir still goes, but a sibling with another extension
         // stays.
         auto elsewhere = s.file("elsewhere/clip.mp4");
         s.finished(elsewhere);
         s.gone = {elsewhere};
         s.kept = {s.file("elsewhere/clip.txt")};
     }},
    {"partial files of what the job downloaded into go, whatever their number",
     [](Scene& s) {
         // Download names are recorded before their files exist; partial files are matched against
         // these names, not the final one.
         s.downloaded_into(s.root / "out/clip.f1.mp4");
         s.downloaded_into(s.root / "out/clip.f2.m4a");
         s.finished(s.file("out/clip.mp4"));
         s.gone = {s.root / "out/clip.mp4",
                   s.file("out/clip.f1.mp4.part"),
                   s.file("out/clip.f1.mp4.ytdl"),
                   s.file("out/clip.f1.mp4.part-Frag1"),
                   s.file("out/clip.f1.mp4.part-Frag27.part"),
                   s.file("out/clip.f2.m4a.part"),
                   s.file("out/clip.temp.mp4"),
                   s.file("out/clip.mp4.part")};
         // These names only resemble partial files: "part-Fragment" has no number after "Frag",
         // ".partial" is not ".part", and the last two belong to other names.
         s.kept = {s.file("out/clip.f1.mp4.part-Fragment"), s.file("out/clip.f1.mp4.partial"),
                   s.file("out/other.mp4.part"), s.file("out/xclip.f1.mp4.part")};
     }},
    {"a cancelled job without a finished file still takes its partial files",
     [](Scene& s) {
         // No finished file; run_ended is called by the test after these partials exist, so the
         // job owns them and they go.
         s.downloaded_into(s.root / "out/clip.mp4");
         s.gone = {s.file("out/clip.mp4.part"), s.file("out/clip.mp4.ytdl")};
     }},
    {"a recorded file replaced by a link: the link and its target stay",
     [](Scene& s) {
         auto clip = s.file("out/clip.mp4");
         s.finished(clip);
         auto target = s.file("precious/photo.jpg");
         // The recorded path now holds a link rather than the written file.
         fs::remove(clip);
         fs::create_symlink(target, clip);
         s.kept = {clip, target};
     }},
    {"a recorded file replaced by a folder stays",
     [](Scene& s) {
         auto clip = s.file("out/clip.mp4");
         s.finished(clip);
         fs::remove(clip);
         // A folder now sits where the recorded file was.
         fs::create_directory(clip);
         s.kept = {clip, s.file("out/clip.mp4/inside.txt")};
     }},
    {"a recorded file replaced by another file stays",
     [](Scene& s) {
         auto clip = s.file("out/clip.mp4");
         s.finished(clip);
         auto other = s.file("out/.new", "someone else's");
         // Renaming over the path puts a different file there, so the recorded identity no longer
         // matches.
         fs::rename(other, clip);
         s.kept = {clip};
     }},
    {"a file the job did not write stays, even under the job's output path",
     [](Scene& s) {
         // output_path is set by hand, so the later finished() leaves it alone; only the recorded
         // real.mp4 is the job's.
         s.job.output_path = s.file("out/clip.mp4").string();
         s.finished(s.file("out/real.mp4"));
         s.gone = {s.root / "out/real.mp4"};
         s.kept = {s.root / "out/clip.mp4"};
     }},
    {"the job's folder was a link, re-pointed since: the file where it was written goes",
     [](Scene& s) {
         fs::remove(s.root / "out");
         auto written = s.file("disk-a/clip.mp4");
         // The file is recorded through the link out -> disk-a, so its real location in disk-a is
         // stored.
         fs::create_directory_symlink(s.root / "disk-a", s.root / "out");
         s.finished(s.root / "out/clip.mp4");
         fs::remove(s.root / "out");
         auto same_name = s.file("disk-b/clip.mp4", "another clip");
         // After re-pointing, out/clip.mp4 reaches disk-b's file; deletion goes by the stored real
         // location, so disk-a's copy goes and disk-b's stays.
         fs::create_directory_symlink(s.root / "disk-b", s.root / "out");
         s.gone = {written};
         s.kept = {same_name};
     }},
    {"the recorded folder is now reached through a link: nothing there goes",
     [](Scene& s) {
         auto clip = s.file("disk-a/clip.mp4");
         s.finished(clip);
         fs::rename(s.root / "disk-a", s.root / "disk-moved");
         // The recorded folder is now a link to where the file moved, so the recorded real
         // location leads through a link and nothing is deleted.
         fs::create_directory_symlink(s.root / "disk-moved", s.root / "disk-a");
         s.kept = {s.root / "disk-moved/clip.mp4"};
     }},
    {"the finished streams of a merge that never happened go with their partial files",
     [](Scene& s) {
         // Two stream names are downloaded into, with no finished file; the streams and their
         // partials go, while the unrecorded merged name and a sidecar stay.
         s.downloaded_into(s.root / "out/clip.f1.mp4");
         s.downloaded_into(s.root / "out/clip.f2.m4a");
         s.gone = {s.file("out/clip.f1.mp4"), s.file("out/clip.f2.m4a.part"), s.file("out/clip.f2.m4a.ytdl")};
         s.kept = {s.file("out/clip.mp4"), s.file("out/clip.en.vtt")};
     }},
    {"subtitles the job downloaded stay, whatever their language (\"fr\" is no stream \"f\" + \"r\")",
     [](Scene& s) {
         // Subtitle names are recorded as downloads, yet the files stay.
         s.downloaded_into(s.root / "out/clip.fr.vtt");
         s.downloaded_into(s.root / "out/clip.en.vtt");
         s.kept = {s.file("out/clip.fr.vtt"), s.file("out/clip.en.vtt")};
     }},
    {"a file another job completed on too stays for that job",
     [](Scene& s) {
         auto clip = s.file("out/clip.mp4");
         s.finished(clip);
         // A second job recording the same written file keeps it, even though this job recorded it
         // too.
         s.other_job().files.add_output(*record_written_file(clip.string()));
         s.kept = {clip};
     }},
    {"another job's record of a file since replaced does not keep the job's own file",
     [](Scene& s) {
         auto clip = s.file("out/clip.mp4");
         auto stale = record_written_file(clip.string());
         // Bumping the inode makes the other job's record name a different file, so it cannot
         // protect this one.
         stale->identity->inode += 1;  // the file it recorded was another one
         s.other_job().files.add_output(*stale);
         s.finished(clip);
         s.gone = {clip};
     }},
    {"a partial file another job resumes stays",
     [](Scene& s) {
         s.downloaded_into(s.root / "out/clip.mp4");
         // Another job downloading into the same name owns its partial files too, so they stay.
         s.other_job().files.add_download(*real_location((s.root / "out/clip.mp4").string()));
         s.kept = {s.file("out/clip.mp4.part"), s.file("out/clip.mp4.ytdl")};
     }},
    {"the partial files of a name a running download has reserved stay",
     [](Scene& s) {
         s.downloaded_into(s.root / "out/clip.f1.mp4");
         // j9 has reserved the merged name clip.mp4, so partial files and streams of clip.f1.mp4
         // stay.
         s.reservations.reserve((s.root / "out/clip.mp4").string(), "j9",
                                "Generic:http://127.0.0.1/clip.mp4");
         s.kept = {s.file("out/clip.f1.mp4.part"), s.file("out/clip.f1.mp4")};
     }},
    {"a file created where the recorded one was, on a reused inode, stays",
     [](Scene& s) {
         auto clip = s.file("out/clip.mp4");
         s.finished(clip);
         // What a reused inode looks like: device and inode match; the birth
         // time, the handle and the change time do not.
         auto& identity = *s.job.files.outputs.front().identity;
         // Shifting the change time, and the birth time and handle where the file system gives
         // them, makes the stored identity differ from the file at the path.
         identity.changed_ns = *identity.changed_ns - 1;
         if (identity.born_ns) identity.born_ns = *identity.born_ns - 1;
         // Keeps the handle's length but replaces every character, so it can no longer match.
         if (identity.handle) identity.handle = std::string(identity.handle->size(), 'f');
         s.kept = {clip};
     }},
    {"the job's own file goes after a chmod, a touch, an attribute, a rename away and back and one more byte",
     [](Scene& s) {
         auto clip = s.file("out/clip.mp4");
         s.finished(clip);
         // All the in-place changes together must not stop the file counting as the job's own.
         change_without_replacing(clip);
         s.gone = {clip};
     }},
    {"a record from before birth times and handles were kept: a chmod-ed file stays",
     [](Scene& s) {
         auto clip = s.file("out/clip.mp4");
         s.finished(clip);
         auto& identity = *s.job.files.outputs.front().identity;
         // Without birth time and handle, a changed change time cannot be told from a replacement,
         // so the chmod-ed file stays.
         identity.born_ns.reset();
         identity.handle.reset();
         fs::permissions(clip, fs::perms::owner_read | fs::perms::owner_write);
         s.kept = {clip};
     }},
    {"a partial file another video's download left where the job's deleted file was stays",
     [](Scene& s) {
         auto clip = s.file("out/clip.mp4");
         s.downloaded_into(clip);
         s.finished(clip);
         // The run ends before any partial file exists, so the ones written after the removal are
         // not recorded and stay.
         s.run_ended();
         fs::remove(clip);
         s.kept = {s.file("out/clip.mp4.part"), s.file("out/clip.mp4.ytdl")};
     }},
    {"the same, while that download's job is still in the list",
     [](Scene& s) {
         auto clip = s.file("out/clip.mp4");
         s.downloaded_into(clip);
         s.finished(clip);
         s.run_ended();
         fs::remove(clip);
         Job& other = s.other_job();
         other.url = "http://127.0.0.1/b/clip.mp4";
         // This job downloads into the same path under a different URL, and its partial file stays
         // as well.
         other.files.add_download(clip.string());
         s.kept = {s.file("out/clip.mp4.part")};
     }},
    {"a partial file made again where the job's was stays; the job's own grown one goes",
     [](Scene& s) {
         s.downloaded_into(s.root / "out/clip.mp4");
         s.downloaded_into(s.root / "out/clip.f1.mp4");
         auto part = s.file("out/clip.mp4.part");
         auto stream = s.file("out/clip.f1.mp4");
         auto grown = s.file("out/clip.f1.mp4.ytdl");
         // Records the three partial files as they are now.
         s.run_ended();
         fs::remove(part);
         fs::remove(stream);
         // The .ytdl file is still the recorded one after growing, so it goes; the other two were
         // deleted and made again, so they stay.
         std::ofstream(grown, std::ios::app) << "more";
         s.gone = {grown};
         s.kept = {s.file("out/clip.mp4.part", "another"), s.file("out/clip.f1.mp4", "another")};
     }},
    {"partial files the job never saw stay",
     [](Scene& s) {
         s.downloaded_into(s.root / "out/clip.mp4");
         s.run_ended();
         // run_ended ran before these files existed, so the job never recorded them.
         s.kept = {s.file("out/clip.mp4.part"), s.file("out/clip.mp4.part-Frag3")};
     }},
    {"an old row with only its output path: that file and its partial file go",
     [](Scene& s) {
         // A row with only output_path: no files are recorded, and the job's folder bounds what
         // may go.
         s.job.output_path = s.file("out/clip.mp4").string();
         s.gone = {s.root / "out/clip.mp4", s.file("out/clip.mp4.part")};
         s.kept = {s.file("out/other.mp4")};
     }},
    {"an old row whose output path lies outside its folder: nothing goes",
     [](Scene& s) {
         // The output path lies outside output_dir, so without recorded files nothing is deleted.
         s.job.output_path = s.file("elsewhere/clip.mp4").string();
         s.kept = {s.root / "elsewhere/clip.mp4"};
     }},
    {"an old row whose output path is a link: the link and its target stay",
     [](Scene& s) {
         auto target = s.file("precious/photo.jpg");
         // output_path is a link to a file elsewhere; neither the link nor its target is deleted.
         fs::create_symlink(target, s.root / "out/clip.mp4");
         s.job.output_path = (s.root / "out/clip.mp4").string();
         s.kept = {s.root / "out/clip.mp4", target};
     }},
};

// Each case gets a fresh Scene and folder, so files from one case cannot protect or expose
// another's.
TEST(JobFiles, DeletesWhatTheJobWroteAndNothingElse) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        c.arrange(scene);
        // Cases that did not end the run themselves have it ended here, after all their files
        // exist.
        if (!scene.run_recorded) scene.run_ended();
        delete_job_files(scene.job, scene.others, scene.reservations);
        // symlink_status checks the path itself, so a link whose target is gone still counts as
        // present.
        for (const auto& path : scene.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
        for (const auto& path : scene.kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    }
}

// A recording holds as long as the same file sits at the path, and fails for paths with no real
// location.
TEST(JobFiles, ARecordedFileIsStillWrittenUntilReplaced) {
    TempDir dir("vexa-job-files");
    auto root = fs::canonical(dir.path());
    write_file(root / "clip.mp4", "media");
    auto recorded = record_written_file((root / "clip.mp4").string());
    ASSERT_TRUE(recorded && recorded->identity);
    EXPECT_EQ(recorded->path, (root / "clip.mp4").string());
    EXPECT_TRUE(still_written(*recorded));

    write_file(root / "new", "other");
    // Renaming a new file over the path replaces the inode, so the recording no longer matches.
    fs::rename(root / "new", root / "clip.mp4");
    EXPECT_FALSE(still_written(*recorded));
    fs::remove(root / "clip.mp4");
    EXPECT_FALSE(still_written(*recorded));

    // record_written_file yields no record for a path it cannot resolve.
    EXPECT_FALSE(record_written_file("clip.mp4")) << "a relative path has no real location";
    EXPECT_FALSE(record_written_file((root / "no-such-folder/clip.mp4").string()));
}

// A file keeps its identity through everything that does not replace it, on
// the file systems at hand (the temporary folder's, and tmpfs where there is
// one); a file made anew on the freed inode never takes it over.
TEST(JobFiles, AFileKeepsItsIdentityUntilAnotherTakesItsPlace) {
    // Checks the temporary folder's file system and, where /dev/shm exists, tmpfs as well.
    std::vector<fs::path> roots{fs::temp_directory_path()};
    if (fs::is_directory("/dev/shm")) roots.emplace_back("/dev/shm");
    for (const auto& base : roots) {
        SCOPED_TRACE(base.string());
        std::string pattern = (base / "vexa-identity-XXXXXX").string();
        // mkdtemp writes the created folder's name into pattern in place.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const fs::path folder = fs::canonical(pattern);
        // Scope guard: the deleter removes the folder even when an ASSERT returns early.
        std::unique_ptr<const fs::path, void (*)(const fs::path*)> cleanup(
            &folder, [](const fs::path* path) { fs::remove_all(*path); });
        const fs::path clip = folder / "clip.mp4";
        write_file(clip, "media");
        auto written = identity_of(clip.string());
        ASSERT_TRUE(written);
        // lasting() requires a birth time or a handle; without either, a reused inode could not be
        // told apart.
        EXPECT_TRUE(written->lasting()) << "birth time or handle on this file system";

        change_without_replacing(clip);
        auto changed = identity_of(clip.string());
        ASSERT_TRUE(changed);
        // The identity read after the in-place changes must still be taken for the written one.
        EXPECT_TRUE(written->still_names(*changed));

        // Deleted and made again until the inode is handed out again.
        std::optional<FileIdentity> again;
        // Recreates the file up to 50 times, stopping once it lands on the original inode again.
        for (int i = 0; i < 50 && (!again || again->inode != written->inode); ++i) {
            fs::remove(clip);
            write_file(clip, "media");
            again = identity_of(clip.string());
            ASSERT_TRUE(again);
        }
        // Must hold whether or not the inode came back; the message reports which happened.
        EXPECT_FALSE(written->still_names(*again)) << "inode reused: " << (again->inode == written->inode);
    }
}

// Which files beside "Title [id].mp4" look_at_name() takes for its sidecars:
// what yt-dlp writes for this program's options (subtitles in each format,
// with a language; thumbnails; info JSON; description), and never another
// name's files or the name's partial and stream files.
TEST(JobFiles, SidecarsOfANameAreTheNamesOwnOnly) {
    // Expected verdicts for one file beside "Title [id].mp4": a sidecar, or a leftover partial or
    // stream file.
    struct Case {
        const char* name;
        bool sidecar;
        bool leftover;
    };
    const Case cases[] = {
        {"Title [id].en.vtt", true, false},
        {"Title [id].fr.vtt", true, false},  // not a stream "f"+"r"
        {"Title [id].zh-Hans.srt", true, false},
        {"Title [id].en-US.ass", true, false},
        {"Title [id].live_chat.json", true, false},
        {"Title [id].en.ttml", true, false},
        {"Title [id].en.srv3", true, false},
        {"Title [id].en.json3", true, false},
        {"Title [id].en.VTT", true, false},
        {"Title [id].jpg", true, false},
        {"Title [id].webp", true, false},
        {"Title [id].png", true, false},
        {"Title [id].info.json", true, false},
        {"Title [id].description", true, false},
        {"Title [id].mp4.en.vtt", true, false},  // the whole name as the base
        {"Title [id] extra.en.vtt", false, false},
        {"Title [id] extra.jpg", false, false},
        {"Title [id] extra.mp4", false, false},
        {"Title [id] (2).en.vtt", false, false},
        {"Title [id].part2.en.vtt", false, false},  // a sidecar of "Title [id].part2"
        {"Title [id].en.mp4", false, false},
        {"Title [id]..vtt", false, false},
        {"Title [id].vtt", false, false},  // subtitles name a language
        {"Title [id].en.vtt.part", false, true},
        {"Title [id].f137.mp4", false, true},
        {"Title [id].mp4.part", false, true},
        {"Title [id].webm", false, false},
        {"Other [id].en.vtt", false, false},
        {"Title [id2].en.vtt", false, false},
    };
    TempDir dir("vexa-sidecars");
    const fs::path folder = fs::canonical(dir.path());
    const fs::path name = folder / "Title [id].mp4";
    // Exactly one candidate exists at a time, since each is removed after its check and the named
    // file itself is never written.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / c.name;
        write_file(path, "x");
        // look_at_name scans the named file's folder and reports its sidecars with their
        // identities and whether leftovers remain.
        NameOnDisk disk = look_at_name(name.string());
        EXPECT_EQ(disk.sidecars.size(), c.sidecar ? 1u : 0u);
        if (!disk.sidecars.empty()) {
            EXPECT_EQ(disk.sidecars[0].path, path.string());
            EXPECT_TRUE(disk.sidecars[0].identity);
        }
        EXPECT_EQ(disk.leftovers, c.leftover);
        // is_sidecar_of must agree with look_at_name for each candidate.
        EXPECT_EQ(is_sidecar_of(path.string(), name.string()), c.sidecar);
        fs::remove(path);
    }
    // A name in another folder is no sidecar; neither is the file itself.
    EXPECT_FALSE(is_sidecar_of((folder / "sub" / "Title [id].en.vtt").string(), name.string()));
    EXPECT_FALSE(is_sidecar_of(name.string(), name.string()));
}

}  // namespace
}  // namespace vexa
