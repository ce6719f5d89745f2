#include "services/download/engine_output.h"

#include <fcntl.h>

#include <array>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace vexa {
namespace {

// Room for a line at the cap plus a leading byte-order mark and one byte to
// tell that the line was longer.
constexpr std::size_t kReadLineCap = kMaxOutputLineBytes + 8;
constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr std::size_t kStderrReadBuffer = 8192;
constexpr std::size_t kChannelSlots = 64;
// After a read that brought only a little (a few progress lines), standard
// output rests this long before the next read, so that a fast download's
// progress lines (one per block) come in a few per wake-up instead of one
// each. Short enough to go unnoticed on the page. A read that brought more is
// a backlog: the next read follows at once, so output drains as fast as it
// comes and yt-dlp never waits on a full pipe for us.
constexpr auto kReadPause = std::chrono::milliseconds(40);
constexpr std::size_t kLittleRead = 16 * 1024;
// The pipe holds this much while standard output rests (the kernel may give
// less; the default is 64 KiB).
constexpr int kStdoutPipeBytes = 1024 * 1024;

using EventChannel = asio::experimental::channel<void(asio::error_code, OutputEvent)>;

}  // namespace

struct EngineOutput::Shared {
    Shared(asio::any_io_executor executor, UniqueFd out, UniqueFd err)
        : out_stream(executor, out.release()),
          err_stream(executor, err.release()),
          out_pause(executor),
          channel(executor, kChannelSlots) {}

    asio::posix::stream_descriptor out_stream;
    asio::posix::stream_descriptor err_stream;
    asio::steady_timer out_pause;
    UniqueFd resting_out;  // standard output while its reader rests
    EventChannel channel;
    StderrCollector collector;
    int open_streams = 2;
    bool stopped = false;
};

namespace {

OutputEvent plain_event(OutputEvent::Kind kind) { return OutputEvent{kind, {}, {}, {}}; }

OutputEvent line_event(RawLine line) {
    return OutputEvent{OutputEvent::Kind::stdout_line, std::move(line), {}, {}};
}

asio::awaitable<bool> deliver(EventChannel& channel, OutputEvent event) {
    auto [error] = co_await channel.async_send(asio::error_code{}, std::move(event),
                                               asio::experimental::as_tuple(asio::use_awaitable));
    co_return !error;
}

}  // namespace

asio::awaitable<void> EngineOutput::pump_stdout(std::shared_ptr<Shared> shared) {
    CappedLineSplitter splitter(kReadLineCap);
    std::array<char, kReadBuffer> buffer;
    while (true) {
        auto [error, n] = co_await shared->out_stream.async_read_some(
            asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
        splitter.append(std::string_view(buffer.data(), n));
        bool gave_lines = false;
        while (auto line = splitter.next_line()) {
            gave_lines = true;
            OutputEvent event = line_event(std::move(*line));
            if (!co_await deliver(shared->channel, std::move(event))) co_return;
        }
        if (gave_lines && !error && n < kLittleRead) {
            // Rest out of the reactor: a registered pipe would wake it on
            // every write even with no read pending.
            shared->resting_out = UniqueFd(shared->out_stream.release());
            shared->out_pause.expires_after(kReadPause);
            co_await shared->out_pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            if (shared->stopped) co_return;
            asio::error_code resumed = asio::error::operation_aborted;
            if (shared->resting_out) shared->out_stream.assign(shared->resting_out.release(), resumed);
            if (resumed) {
                OutputEvent failed = plain_event(OutputEvent::Kind::stdout_failed);
                failed.error = resumed.message();
                co_await deliver(shared->channel, std::move(failed));
                co_return;
            }
            continue;
        }
        if (error == asio::error::eof) {
            if (auto rest = splitter.take_rest()) {
                OutputEvent event = line_event(std::move(*rest));
                if (!co_await deliver(shared->channel, std::move(event))) co_return;
            }
            OutputEvent ended = plain_event(OutputEvent::Kind::stdout_ended);
            co_await deliver(shared->channel, std::move(ended));
            co_return;
        }
        if (error) {
            OutputEvent failed = plain_event(OutputEvent::Kind::stdout_failed);
            failed.error = error.message();
            co_await deliver(shared->channel, std::move(failed));
            co_return;
        }
    }
}

asio::awaitable<void> EngineOutput::pump_stderr(std::shared_ptr<Shared> shared) {
    CappedLineSplitter splitter(kReadLineCap);
    std::array<char, kStderrReadBuffer> buffer;
    auto take = [&](const RawLine& line) -> asio::awaitable<bool> {
        OutputEvent event = plain_event(OutputEvent::Kind::stderr_markers);
        event.markers = shared->collector.add_line(line);
        if (event.markers.empty()) co_return true;
        co_return co_await deliver(shared->channel, std::move(event));
    };
    while (true) {
        auto [error, n] = co_await shared->err_stream.async_read_some(
            asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
        splitter.append(std::string_view(buffer.data(), n));
        while (auto line = splitter.next_line()) {
            if (!co_await take(*line)) co_return;
        }
        if (error) {
            // End of the stream or a read error: either way the collection ends.
            if (auto rest = splitter.take_rest())
                if (!co_await take(*rest)) co_return;
            OutputEvent ended = plain_event(OutputEvent::Kind::stderr_ended);
            co_await deliver(shared->channel, std::move(ended));
            co_return;
        }
    }
}

EngineOutput::EngineOutput(asio::any_io_executor executor, UniqueFd stdout_pipe, UniqueFd stderr_pipe)
    : shared_(std::make_shared<Shared>(executor, std::move(stdout_pipe), std::move(stderr_pipe))) {
    // A larger pipe lets yt-dlp write on while the reader rests; refused sizes are harmless.
    (void)::fcntl(shared_->out_stream.native_handle(), F_SETPIPE_SZ, kStdoutPipeBytes);
    asio::co_spawn(executor, pump_stdout(shared_), asio::detached);
    asio::co_spawn(executor, pump_stderr(shared_), asio::detached);
}

EngineOutput::~EngineOutput() { stop_all(); }

asio::awaitable<OutputEvent> EngineOutput::next() {
    auto [error, event] =
        co_await shared_->channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return plain_event(OutputEvent::Kind::stderr_ended);
    if (event.kind == OutputEvent::Kind::stdout_ended || event.kind == OutputEvent::Kind::stdout_failed ||
        event.kind == OutputEvent::Kind::stderr_ended)
        --shared_->open_streams;
    co_return event;
}

void EngineOutput::stop_stdout() {
    asio::error_code ignored;
    shared_->out_stream.close(ignored);
    shared_->resting_out.reset();
    shared_->out_pause.cancel();
}

void EngineOutput::stop_all() {
    if (shared_->stopped) return;
    shared_->stopped = true;
    asio::error_code ignored;
    shared_->out_stream.close(ignored);
    shared_->err_stream.close(ignored);
    shared_->resting_out.reset();
    shared_->out_pause.cancel();
    shared_->channel.close();
}

bool EngineOutput::finished() const { return shared_->stopped || shared_->open_streams <= 0; }

std::string EngineOutput::stderr_text() const { return shared_->collector.text(); }

}  // namespace vexa
