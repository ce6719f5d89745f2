/*
 * Checks log_line, which writes one line to standard error: the area in brackets, a space, then
 * the text. Line breaks in the text become spaces so a child's multi-line output stays on one
 * line. Lines logged from many threads at once must each arrive whole.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/log/log.h"

namespace vexa {
namespace {

TEST(LogLine, OneCallIsOneLineNamingItsArea) {
    struct Case {
        const char* name;
        const char* area;
        std::string text;
        std::string written;
    };
    // CR LF becomes two spaces, so each break character is replaced on its own rather than as a
    // pair; empty text still gives the prefix and a newline.
    const Case cases[] = {
        {"plain", "queue", "queue claim failed: db_error", "[queue] queue claim failed: db_error\n"},
        {"Chinese text", "update", "上次升级已生效：0.2.1", "[update] 上次升级已生效：0.2.1\n"},
        {"line breaks of a child's text", "download", "yt-dlp [a]: ERROR: one\ntwo\r\nthree",
         "[download] yt-dlp [a]: ERROR: one two  three\n"},
        {"empty text", "start", "", "[start] \n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        log_line(c.area, c.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written) << c.name;
    }
}

TEST(LogLine, LinesFromManyThreadsNeverMix) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    // Long enough that a line written in pieces would be torn by another thread.
    const std::string filler(300, 'x');
    testing::internal::CaptureStderr();
    {
        // The jthreads join as the vector leaves scope, so every line is written before the
        // capture is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) log_line("thread", fmt::format("{} {} {}", t, i, filler));
            });
    }
    std::istringstream written(testing::internal::GetCapturedStderr());
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) expected.insert(fmt::format("[thread] {} {} {}", t, i, filler));
    std::set<std::string> seen;
    // A torn or interleaved line would match no expected line.
    for (std::string line; std::getline(written, line);) {
        EXPECT_TRUE(expected.contains(line)) << line.substr(0, 80);
        seen.insert(line);
    }
    // Equal counts of distinct lines show that no line was lost.
    EXPECT_EQ(seen.size(), expected.size());
}

}  // namespace
}  // namespace vexa
