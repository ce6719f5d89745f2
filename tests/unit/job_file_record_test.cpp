/*
 * Exercises JobFileRecord, which keeps a job's output, download and partial files by absolute path
 * and stores them as JSON in a column. Each test adds entries, passes the record through
 * serialize_job_file_record and job_file_record_from_column, and expects an equal record back.
 * Reading keeps every well-formed entry and drops the rest instead of failing.
 * FileIdentity::still_names decides whether the file found now is the one recorded, comparing
 * device, inode and whichever further fields both identities hold.
 */
#include "models/job_file_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// Identities are written with only the fields an older record had: the fields
// left out are absent on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vexa {
namespace {

TEST(JobFileRecord, ReadsBackWhatItWrites) {
    JobFileRecord record;
    // The paths hold spaces, brackets, quotes and a backslash, so the round trip also covers
    // escaping of paths.
    ASSERT_TRUE(record.add_output({"/out/clip [0-2].mp4", FileIdentity{2049, 77}}));
    ASSERT_TRUE(record.add_output({"/out/\"quoted\"\\name.mp4", std::nullopt}));
    ASSERT_TRUE(record.add_download("/out/clip.f1.mp4"));
    EXPECT_FALSE(record.add_download("/out/clip.f1.mp4")) << "each download once";

    const std::string text = serialize_job_file_record(record);
    // Outputs are written first, with the identity written as flat device and inode fields beside
    // the path.
    EXPECT_TRUE(text.starts_with(R"({"outputs":[{"path":"/out/clip [0-2].mp4","device":2049,"inode":77},)"))
        << text;
    EXPECT_EQ(job_file_record_from_column(text), record);
}

TEST(JobFileRecord, PartialFilesReadBackOnlyWithTheirIdentity) {
    JobFileRecord record;
    ASSERT_TRUE(record.add_download("/out/clip.mp4"));
    // A record with no partials writes no partials key at all.
    EXPECT_EQ(serialize_job_file_record(record).find("partials"), std::string::npos) << "none: left out";
    // A partial without identity is refused when added, as it is dropped when read.
    EXPECT_FALSE(record.add_partial({"/out/clip.mp4.part", std::nullopt}));
    ASSERT_TRUE(record.add_partial({"/out/clip.mp4.part", FileIdentity{2049, 7}}));
    ASSERT_TRUE(record.add_partial({"/out/clip.mp4.part", FileIdentity{2049, 8}}));
    // Adding the same partial path again replaces its identity in place: inode 8 takes over from
    // 7.
    ASSERT_EQ(record.partials.size(), 1u) << "renewed in place";
    ASSERT_NE(record.partial("/out/clip.mp4.part"), nullptr);
    EXPECT_EQ(record.partial("/out/clip.mp4.part")->identity->inode, 8u);
    EXPECT_EQ(record.partial("/out/clip.mp4"), nullptr);

    EXPECT_EQ(job_file_record_from_column(serialize_job_file_record(record)), record);
    // The entry with only a path and the bare number 7 are dropped, leaving /b.part with device 1
    // and inode 2.
    auto read = job_file_record_from_column(
        R"({"downloads":["/a"],"partials":[{"path":"/a.part"},{"path":"/b.part","device":1,"inode":2},7]})");
    ASSERT_EQ(read.partials.size(), 1u) << "a partial file without identity is known to nobody";
    EXPECT_EQ(read.partials[0].path, "/b.part");
}

TEST(JobFileRecord, ANamedAgainFileKeepsItsPlaceWithItsNewIdentity) {
    JobFileRecord record;
    ASSERT_TRUE(record.add_output({"/out/a.mp4", FileIdentity{1, 1}}));
    ASSERT_TRUE(record.add_output({"/out/b.mp4", FileIdentity{1, 2}}));
    // Re-adding /out/a.mp4 updates entry 0, so it stays ahead of b.mp4 and the count stays at 2.
    ASSERT_TRUE(record.add_output({"/out/a.mp4", FileIdentity{1, 3}}));
    ASSERT_EQ(record.outputs.size(), 2u);
    EXPECT_EQ(record.outputs[0], (RecordedFile{"/out/a.mp4", FileIdentity{1, 3}}));
}

TEST(JobFileRecord, RefusesRelativeEmptyAndOverlongPathsAndStopsWhenFull) {
    JobFileRecord record;
    EXPECT_FALSE(record.add_output({"clip.mp4", std::nullopt}));
    EXPECT_FALSE(record.add_output({"", std::nullopt}));
    // One slash plus kMaxPathBytes letters is kMaxPathBytes plus one bytes, and is refused.
    EXPECT_FALSE(record.add_download("/" + std::string(JobFileRecord::kMaxPathBytes, 'a')));
    for (std::size_t i = 0; i < JobFileRecord::kMaxEntries; ++i)
        ASSERT_TRUE(record.add_download("/out/" + std::to_string(i)));
    // Once kMaxEntries downloads are held, further adds fail instead of growing the record.
    EXPECT_FALSE(record.add_download("/out/one-more"));
}

TEST(JobFileRecord, ColumnTextThatDoesNotReadGivesWhatCouldBeRead) {
    struct Case {
        std::optional<std::string> text;
        std::size_t outputs;
        std::size_t downloads;
    };
    // In the sixth case only /a and /b survive: a numeric path, a bare string, a relative path and
    // non-string downloads are each dropped. A negative device keeps the path but leaves out the
    // identity.
    const Case cases[] = {
        {std::nullopt, 0, 0},
        {"", 0, 0},
        {"not json", 0, 0},
        {"[]", 0, 0},
        {R"({"outputs":7,"downloads":"x"})", 0, 0},
        {R"({"outputs":[{"path":"/a"},{"path":7},"x",{"path":"relative"}],"downloads":["/b",3,"c"]})", 1, 1},
        {R"({"outputs":[{"path":"/a","device":-1,"inode":2}]})", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(null)"));
        auto record = job_file_record_from_column(c.text);
        EXPECT_EQ(record.outputs.size(), c.outputs);
        EXPECT_EQ(record.downloads.size(), c.downloads);
        for (const auto& file : record.outputs) EXPECT_FALSE(file.identity) << "no whole identity was given";
    }
}

// Which changes a recorded identity survives: with a birth time or a handle,
// everything but another file on the inode; without them (older records, file
// systems that give neither), the change time and the size decide.
TEST(JobFileRecord, AnIdentityNamesTheFileItRecordedAndNoOther) {
    const FileIdentity lasting{1, 7, 100, 5, 50, "0100000007000000aa"};
    struct Case {
        const char* label;
        FileIdentity recorded;
        FileIdentity now;
        bool same;
    };
    // The third and fourth fields move from 100 and 5 to 200 and 6 where the file changed. The
    // fifth is the birth time and the sixth the handle, as the read-back test shows.
    const Case cases[] = {
        {"unchanged", lasting, lasting, true},
        {"chmod, touch, appended byte", lasting, {1, 7, 200, 6, 50, "0100000007000000aa"}, true},
        {"birth time only, changed since",
         {1, 7, 100, 5, 50, std::nullopt},
         {1, 7, 200, 6, 50, std::nullopt},
         true},
        {"handle only, changed since",
         {1, 7, 100, 5, std::nullopt, "aa"},
         {1, 7, 200, 6, std::nullopt, "aa"},
         true},
        {"reused inode: another birth time", lasting, {1, 7, 100, 5, 51, "0100000007000000aa"}, false},
        {"reused inode: another generation", lasting, {1, 7, 100, 5, 50, "0100000007000000ab"}, false},
        {"another inode", lasting, {1, 8, 100, 5, 50, "0100000007000000aa"}, false},
        {"another device", lasting, {2, 7, 100, 5, 50, "0100000007000000aa"}, false},
        {"an older record, chmod-ed since", {1, 7, 100, 5}, {1, 7, 200, 5, 50, "aa"}, false},
        {"an older record, unchanged", {1, 7, 100, 5}, {1, 7, 100, 5, 50, "aa"}, true},
        {"the oldest record: device and inode", {1, 7}, {1, 7, 200, 6, 50, "aa"}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.recorded.still_names(c.now), c.same) << c.label;
}

TEST(JobFileRecord, BirthTimeAndHandleReadBack) {
    JobFileRecord record;
    record.video = "Generic:http://h/clip.mp4";
    ASSERT_TRUE(record.add_output({"/out/a.mp4", FileIdentity{1, 2, 3, 4, -5, "0a0b"}}));
    auto text = serialize_job_file_record(record);
    // The birth time and handle follow the rest of the identity, as a number and a string.
    EXPECT_NE(text.find(R"("bornNs":-5,"handle":"0a0b")"), std::string::npos) << text;
    EXPECT_EQ(job_file_record_from_column(text), record);

    // A birth time that is not a number and a handle that is not hex are each dropped, leaving
    // device and inode alone.
    auto odd = job_file_record_from_column(
        R"({"outputs":[{"path":"/a","device":1,"inode":2,"bornNs":"x","handle":"not hex"}]})");
    ASSERT_EQ(odd.outputs.size(), 1u);
    EXPECT_EQ(odd.outputs[0].identity, (FileIdentity{1, 2}));
}

}  // namespace
}  // namespace vexa
