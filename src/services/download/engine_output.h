#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "infrastructure/engine/output_line.h"
#include "infrastructure/process/unique_fd.h"

namespace vexa {

// One thing that happened on a running yt-dlp's two output streams.
struct OutputEvent {
    enum class Kind {
        stdout_line,     // `line` holds it
        stdout_ended,    // end of output
        stdout_failed,   // `error` says why reading stopped
        stderr_markers,  // `markers` holds post-processing progress read from standard error
        stderr_ended,
    };
    Kind kind;
    RawLine line;
    std::vector<ProgressLine> markers;
    std::string error;
};

// Reads both output streams of a yt-dlp child at once and hands what happens
// to one consumer in order, so one loop is the only writer of the job's row.
// Each line is capped on both streams; standard error is collected for the
// classification of a failure.
//
// Every member must be called from `executor`, which has to be a strand (the
// readers run there too).
class EngineOutput {
  public:
    EngineOutput(asio::any_io_executor executor, UniqueFd stdout_pipe, UniqueFd stderr_pipe);
    ~EngineOutput();

    EngineOutput(const EngineOutput&) = delete;
    EngineOutput& operator=(const EngineOutput&) = delete;

    // The next event; after both streams ended, or after stop_all(), nothing more arrives.
    asio::awaitable<OutputEvent> next();

    // Closes our end of standard output (a read error ended its use); standard
    // error is still drained.
    void stop_stdout();
    // Closes both read ends: a still-running yt-dlp then fails its next write
    // instead of blocking on a full pipe.
    void stop_all();

    bool finished() const;
    // Standard error as collected so far (complete once stderr_ended came).
    std::string stderr_text() const;

  private:
    struct Shared;
    static asio::awaitable<void> pump_stdout(std::shared_ptr<Shared> shared);
    static asio::awaitable<void> pump_stderr(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
};

}  // namespace vexa
