// The reader of a running yt-dlp's output, over real pipes: lines written in
// bursts while the reader rests between reads still arrive once each and in
// order, and a stop while it rests ends both streams.
#include "services/download/engine_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/strand.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/process/unique_fd.h"
#include "infrastructure/runtime/runtime.h"

namespace vexa {
namespace {

// Both ends of one pipe, each closed by its UniqueFd when that is released or destroyed.
struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Pipe make_pipe() {
    int fds[2];
    // O_CLOEXEC keeps both ends from being inherited by any process started while the test runs.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Loops because write may accept fewer bytes than asked. A zero or negative return fails the test
// at once.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

// Stdout lines in arrival order, plus how often each stream reported its end. stdout_failed is
// counted as an ending too.
struct Collected {
    std::vector<std::string> lines;
    int stdout_endings = 0;
    int stderr_endings = 0;
};

// none reads to the natural end, all calls stop_all after the first line, and stdout_only calls
// stop_stdout after it.
enum class Stop { none, all, stdout_only };

// Reads every event until both streams ended; after the first line, stops
// as told.
asio::awaitable<Collected> collect(EngineOutput& output, Stop stop) {
    Collected got;
    while (!output.finished()) {
        // next suspends until the reader has an event. The loop runs until finished reports that
        // both streams are over, and the tests expect one ending per stream by then.
        OutputEvent event = co_await output.next();
        switch (event.kind) {
            case OutputEvent::Kind::stdout_line:
                got.lines.push_back(event.line.bytes);
                if (got.lines.size() == 1 && stop == Stop::all) output.stop_all();
                if (got.lines.size() == 1 && stop == Stop::stdout_only) output.stop_stdout();
                break;
            case OutputEvent::Kind::stdout_ended:
            case OutputEvent::Kind::stdout_failed:
                ++got.stdout_endings;
                break;
            case OutputEvent::Kind::stderr_ended:
                ++got.stderr_endings;
                break;
            // Marker events from standard error carry nothing these tests check.
            case OutputEvent::Kind::stderr_markers:
                break;
        }
    }
    co_return got;
}

Collected follow(Runtime& runtime, Pipe& out, Pipe& err, Stop stop) {
    // The reader and the collecting coroutine share one strand of the runtime's executor, and
    // block_on holds the test thread until the Collected result is ready.
    auto strand = asio::make_strand(runtime.executor());
    return runtime.block_on(asio::co_spawn(
        strand,
        [](asio::any_io_executor executor, UniqueFd out, UniqueFd err,
           Stop stop) -> asio::awaitable<Collected> {
            // The read ends were moved into the coroutine's own parameters, so EngineOutput owns
            // them rather than the caller's Pipe.
            EngineOutput output(executor, std::move(out), std::move(err));
            co_return co_await collect(output, stop);
        }(strand, std::move(out.read_end), std::move(err.read_end), stop),
        asio::use_awaitable));
}

TEST(EngineOutput, LinesWrittenInBurstsArriveOnceEachAndInOrder) {
    Runtime runtime(3);
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    constexpr int kLines = 300;
    // The writer thread takes the raw write ends and wraps them itself, so both pipes reach
    // end-of-file only when the thread returns and those UniqueFds close.
    std::thread writer([fd = out.write_end.release(), err_fd = err.write_end.release()] {
        UniqueFd out_end(fd), err_end(err_fd);
        for (int i = 0; i < kLines; ++i) {
            // Bursts of a few lines, some split mid-line, with short gaps.
            std::string line = "line " + std::to_string(i) + "\n";
            // For i = 3, 10, 17 and so on, the line goes out in two writes, "lin" and then the
            // rest, 2 ms apart, so the reader meets a partial line it must hold back.
            if (i % 7 == 3) {
                write_all(out_end.get(), line.substr(0, 3));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                write_all(out_end.get(), line.substr(3));
            } else {
                write_all(out_end.get(), line);
            }
            // After every fifth line (i = 0, 5, 10 and so on) the writer pauses 3 ms, letting the
            // reader drain the pipe and rest before the next burst.
            if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        // Output that ends without a newline still arrives as a last line, which makes 300 + 1 =
        // 301 lines.
        write_all(out_end.get(), "unterminated");
    });
    Collected got = follow(runtime, out, err, Stop::none);
    writer.join();

    ASSERT_EQ(got.lines.size(), kLines + 1u);
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(got.lines[i], "line " + std::to_string(i)) << i;
    EXPECT_EQ(got.lines.back(), "unterminated");
    EXPECT_EQ(got.stdout_endings, 1);
    EXPECT_EQ(got.stderr_endings, 1);
}

TEST(EngineOutput, StopWhileTheReaderRestsEndsTheOutput) {
    Runtime runtime(3);
    {
        Pipe out = make_pipe();
        Pipe err = make_pipe();
        // The writers stay open: only the stop can end the output.
        write_all(out.write_end.get(), "first\nsecond\n");
        Collected got = follow(runtime, out, err, Stop::all);
        ASSERT_GE(got.lines.size(), 1u);
        EXPECT_EQ(got.lines.front(), "first");
    }
    {
        Pipe out = make_pipe();
        Pipe err = make_pipe();
        write_all(out.write_end.get(), "first\n");
        // Standard error still runs to its end after standard output was stopped.
        std::thread closer([&err] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            err.write_end.reset();
        });
        Collected got = follow(runtime, out, err, Stop::stdout_only);
        closer.join();
        // Standard output's writer is still open, so its single ending can only have come from the
        // stop.
        EXPECT_EQ(got.lines, std::vector<std::string>{"first"});
        EXPECT_EQ(got.stdout_endings, 1);
        EXPECT_EQ(got.stderr_endings, 1);
    }
}

}  // namespace
}  // namespace vexa
