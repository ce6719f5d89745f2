#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/process/async_line_reader.h"
#include "infrastructure/process/line_reader.h"
#include "infrastructure/process/line_splitter.h"

namespace vexa {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct LinesCase {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
};

const LinesCase kLinesCases[] = {
    {"plain", "a\nb\n", {"a", "b"}},
    {"crlf belongs to the break", "a\r\nb\r\n", {"a", "b"}},
    {"lone cr stays", "a\rb\n\r", {"a\rb", "\r"}},
    {"cr cr lf keeps one cr", "a\r\r\n", {"a\r"}},
    {"last line without newline", "a\nlast", {"a", "last"}},
    {"empty lines kept", "\n\na\n\n", {"", "", "a", ""}},
    {"nothing", "", {}},
    {"valid multibyte", "下载中 \xF0\x9F\x98\x80\n", {"下载中 \xF0\x9F\x98\x80"}},
    {"stray continuation", "a\x80z\n", {"a" + kFffd + "z"}},
    {"invalid lead bytes", "\xC0\xC1\xF5\xFF\n", {kFffd + kFffd + kFffd + kFffd}},
    {"overlong two bytes", "\xC0\xAF\n", {kFffd + kFffd}},
    {"overlong three bytes", "\xE0\x80\xAF\n", {kFffd + kFffd + kFffd}},
    {"surrogate", "\xED\xA0\x80x\n", {kFffd + kFffd + kFffd + "x"}},
    {"above U+10FFFF", "\xF4\x90\x80\x80\n", {kFffd + kFffd + kFffd + kFffd}},
    {"largest code point stays", "\xF4\x8F\xBF\xBF\n", {"\xF4\x8F\xBF\xBF"}},
    {"truncated sequence is one replacement", "\xE4\xB8x\n", {kFffd + "x"}},
    {"truncated before the break", "\xF0\x9F\x98\n", {kFffd}},
    {"truncated at end of input", "ok\n\xE4\xB8", {"ok", kFffd}},
};

std::vector<std::string> split_in_chunks(const std::string& input, std::size_t chunk) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
        splitter.append(std::string_view(input).substr(pos, chunk));
        while (auto line = splitter.next_line()) lines.push_back(*line);
    }
    if (auto rest = splitter.take_rest()) lines.push_back(*rest);
    return lines;
}

TEST(LineSplitter, SplitsAndDecodesWhateverTheChunking) {
    for (const auto& c : kLinesCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_lines(c.input), c.lines);
        // A break or a multibyte sequence split across reads must not matter.
        for (std::size_t chunk : {1u, 2u, 3u}) EXPECT_EQ(split_in_chunks(c.input, chunk), c.lines) << chunk;
    }
}

TEST(LineSplitter, RestIsTakenOnlyOnce) {
    LineSplitter splitter;
    splitter.append("tail");
    EXPECT_FALSE(splitter.next_line());
    EXPECT_EQ(splitter.take_rest(), "tail");
    EXPECT_FALSE(splitter.take_rest());
}

struct CutCase {
    const char* name;
    std::size_t limit;
    std::string input;
    std::vector<std::string> lines;
    std::size_t cut;
};

const CutCase kCutCases[] = {
    {"short lines untouched", 4, "abcd\nab\r\n", {"abcd", "ab"}, 0},
    {"long line keeps its head", 4, "abcdefgh\nxy\n", {"abcd", "xy"}, 1},
    {"several long lines", 3, "aaaaaa\nbbbbbbbb\r\nc\n", {"aaa", "bbb", "c"}, 2},
    {"long unterminated last line", 2, "ok\nxyz", {"ok", "xy"}, 1},
    {"cut never splits a character", 4, "ab下载\n", {"ab"}, 1},
    {"whole character at the limit stays", 5, "ab下载\n", {"ab下"}, 1},
};

std::vector<std::string> split_capped(const std::string& input, std::size_t limit, std::size_t chunk,
                                      std::size_t& cut) {
    LineSplitter splitter(limit);
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
        splitter.append(std::string_view(input).substr(pos, chunk));
        while (auto line = splitter.next_line()) lines.push_back(*line);
    }
    if (auto rest = splitter.take_rest()) lines.push_back(*rest);
    cut = splitter.cut_lines();
    return lines;
}

TEST(LineSplitter, CutsLinesLongerThanTheLimit) {
    for (const auto& c : kCutCases) {
        SCOPED_TRACE(c.name);
        for (std::size_t chunk : {1u, 2u, 5u, 100u}) {
            std::size_t cut = 0;
            EXPECT_EQ(split_capped(c.input, c.limit, chunk, cut), c.lines) << chunk;
            EXPECT_EQ(cut, c.cut) << chunk;
        }
    }
}

TEST(LineSplitter, MemoryStaysBoundedWhileALineNeverEnds) {
    LineSplitter splitter(1024);
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 200; ++i) {  // 12.5 MiB without a break
        splitter.append(block);
        EXPECT_FALSE(splitter.next_line());
    }
    splitter.append("\nafter\n");
    EXPECT_EQ(splitter.next_line(), std::string(1024, 'x'));
    EXPECT_EQ(splitter.next_line(), "after");
    EXPECT_EQ(splitter.cut_lines(), 1u);
}

struct PipeEnds {
    UniqueFd read_end;
    UniqueFd write_end;
};

PipeEnds make_pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Writes `text` from another thread in small pieces, then closes the pipe.
std::thread write_slowly(UniqueFd write_end, std::string text) {
    return std::thread([fd = std::move(write_end), text = std::move(text)] {
        for (std::size_t pos = 0; pos < text.size(); pos += 3) {
            auto piece = std::string_view(text).substr(pos, 3);
            ASSERT_EQ(::write(fd.get(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        }
    });
}

const std::string kStream = "one\r\ntwo\n\nbad \xFF\nlast";
const std::vector<std::string> kStreamLines = {"one", "two", "", "bad " + kFffd, "last"};

TEST(LineReader, ReadsLinesFromABlockingDescriptor) {
    auto pipe = make_pipe();
    auto writer = write_slowly(std::move(pipe.write_end), kStream);
    LineReader reader(std::move(pipe.read_end));
    std::vector<std::string> lines;
    while (true) {
        auto line = reader.next_line();
        ASSERT_TRUE(line) << line.error().message;
        if (!*line) break;
        lines.push_back(**line);
    }
    writer.join();
    EXPECT_EQ(lines, kStreamLines);
    auto after_end = reader.next_line();
    ASSERT_TRUE(after_end);
    EXPECT_FALSE(*after_end);
}

TEST(AsyncLineReader, ReadsLinesWithoutBlockingAThread) {
    auto pipe = make_pipe();
    auto writer = write_slowly(std::move(pipe.write_end), kStream);
    asio::io_context io;
    auto collect = [&]() -> asio::awaitable<std::vector<std::string>> {
        AsyncLineReader reader(io.get_executor(), std::move(pipe.read_end));
        std::vector<std::string> lines;
        while (true) {
            auto line = co_await reader.next_line();
            if (!line || !*line) break;
            lines.push_back(**line);
        }
        co_return lines;
    };
    auto lines = asio::co_spawn(io, collect(), asio::use_future);
    io.run();
    writer.join();
    EXPECT_EQ(lines.get(), kStreamLines);
}

}  // namespace
}  // namespace vexa
