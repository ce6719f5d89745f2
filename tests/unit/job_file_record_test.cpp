#include "models/job_file_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexa {
namespace {

TEST(JobFileRecord, ReadsBackWhatItWrites) {
    JobFileRecord record;
    ASSERT_TRUE(record.add_output({"/out/clip [0-2].mp4", FileIdentity{2049, 77}}));
    ASSERT_TRUE(record.add_output({"/out/\"quoted\"\\name.mp4", std::nullopt}));
    ASSERT_TRUE(record.add_download("/out/clip.f1.mp4"));
    EXPECT_FALSE(record.add_download("/out/clip.f1.mp4")) << "each download once";

    const std::string text = serialize_job_file_record(record);
    EXPECT_TRUE(text.starts_with(R"({"outputs":[{"path":"/out/clip [0-2].mp4","device":2049,"inode":77},)"))
        << text;
    EXPECT_EQ(job_file_record_from_column(text), record);
}

TEST(JobFileRecord, ANamedAgainFileKeepsItsPlaceWithItsNewIdentity) {
    JobFileRecord record;
    ASSERT_TRUE(record.add_output({"/out/a.mp4", FileIdentity{1, 1}}));
    ASSERT_TRUE(record.add_output({"/out/b.mp4", FileIdentity{1, 2}}));
    ASSERT_TRUE(record.add_output({"/out/a.mp4", FileIdentity{1, 3}}));
    ASSERT_EQ(record.outputs.size(), 2u);
    EXPECT_EQ(record.outputs[0], (RecordedFile{"/out/a.mp4", FileIdentity{1, 3}}));
}

TEST(JobFileRecord, RefusesRelativeEmptyAndOverlongPathsAndStopsWhenFull) {
    JobFileRecord record;
    EXPECT_FALSE(record.add_output({"clip.mp4", std::nullopt}));
    EXPECT_FALSE(record.add_output({"", std::nullopt}));
    EXPECT_FALSE(record.add_download("/" + std::string(JobFileRecord::kMaxPathBytes, 'a')));
    for (std::size_t i = 0; i < JobFileRecord::kMaxEntries; ++i)
        ASSERT_TRUE(record.add_download("/out/" + std::to_string(i)));
    EXPECT_FALSE(record.add_download("/out/one-more"));
}

TEST(JobFileRecord, ColumnTextThatDoesNotReadGivesWhatCouldBeRead) {
    struct Case {
        std::optional<std::string> text;
        std::size_t outputs;
        std::size_t downloads;
    };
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

}  // namespace
}  // namespace vexa
