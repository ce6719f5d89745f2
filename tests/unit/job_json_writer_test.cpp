/*
 * Checks that JobJsonWriter appends exactly the bytes write_json gives for the to_json tree of the
 * same job. Jobs range from a bare one to one with every field set to edge values. Each append
 * goes after existing text, which must be left in front.
 */
#include "models/job_json_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "models/json_writer.h"

namespace vexa {
namespace {

Job plain_job() {
    Job job;
    job.id = "0b8e1f3c-1111-4a2b-9c3d-000000000001";
    job.url = "https://media.example.com/watch?v=1";
    job.preset = "best";
    job.output_dir = "/home/u/下载";
    job.created_at = 1700000000000;
    return job;
}

Job full_job() {
    Job job = plain_job();
    // Quotes, a backslash, a tab, a control byte, an emoji and the invalid byte 0xff must be
    // escaped or replaced the same way by both writers.
    job.title = "测试视频 \"引号\" \\ \t\x01 🎬 \xff";
    job.uploader = "Vexa Bench";
    job.thumbnail = "https://media.example.com/t.jpg";
    job.duration = 754.5;
    job.preset = "custom:137+140";
    job.options.write_subs = true;
    job.options.sub_langs = "zh-Hans,en";
    job.options.sections = "*10:00-12:00";
    job.status = JobStatus::Failed;
    job.stage = "失败";
    job.progress.percent = 99.9;
    // The largest u64, a speed in exponent range and the largest i64 test number formatting at the
    // limits.
    job.progress.downloaded_bytes = std::numeric_limits<std::uint64_t>::max();
    job.progress.total_bytes = 1000;
    job.progress.speed = 1.5e16;
    job.progress.eta = 0;
    job.progress.filename = "/tmp/a.mp4";
    job.output_path = "/home/u/下载/a.mp4";
    job.error = AppError{"http_404", "资源不存在（HTTP 404）", std::string("detail\nline")};
    job.created_at = -5;
    job.started_at = 0;
    job.finished_at = std::numeric_limits<std::int64_t>::max();
    return job;
}

TEST(JobJsonWriterTest, WritesWhatTheTreeWriterWrites) {
    Job no_detail = full_job();
    no_detail.error->detail.reset();
    // Negative zero must come out as the tree writer writes it, sign kept.
    no_detail.duration = -0.0;
    const std::vector<Job> jobs = {plain_job(), full_job(), no_detail, plain_job()};

    JobJsonWriter writer;
    for (const Job& job : jobs) {
        std::string out = "x";
        writer.append(out, job);
        EXPECT_EQ(out, "x" + write_json(to_json(job)));
    }
}

TEST(JobJsonWriterTest, ManyDistinctNestedRecordsStayExact) {
    // More distinct option sets and progress records than the writer remembers.
    JobJsonWriter writer;
    // The second round revisits each record after the others have displaced it, so a stale
    // remembered entry would show as a mismatch.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 40; ++i) {
            Job job = plain_job();
            job.options.sub_langs = "lang-" + std::to_string(i);
            job.progress.percent = i / 10.0;
            std::string out;
            writer.append(out, job);
            ASSERT_EQ(out, write_json(to_json(job))) << "round " << round << ", job " << i;
        }
    }
}

}  // namespace
}  // namespace vexa
