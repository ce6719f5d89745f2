#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>

#include "infrastructure/process/exit_status.h"
#include "infrastructure/process/process_launch.h"
#include "models/app_error.h"

namespace vexa {

// Most bytes of one stream that run_and_capture keeps unless told otherwise.
inline constexpr std::size_t kDefaultCaptureBytes = 1024 * 1024;

// A time limit that never passes: the child is waited for until it ends.
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

struct CapturedOutput {
    ExitStatus status;
    std::string stdout_bytes;  // raw bytes, as the child wrote them
    std::string stderr_bytes;
    // The stream printed more than the limit; only its head is kept.
    bool stdout_cut = false;
    bool stderr_cut = false;
};

// Runs `launch` to its end and collects both captured streams. Both pipes
// are drained together, so a child that fills one cannot block on it. Of
// each stream the first `max_bytes_per_stream` bytes are kept; the rest is
// read and dropped, so a flooding child neither blocks nor grows memory.
// When `time_limit` passes first, the child's process group is killed and
// reaped and the answer is a `process_timeout` error; a stop asked of `stop`
// does the same at once and answers `process_stopped` (a child is not even
// started once a stop was asked, and a stop during its start ends it). A
// child that cannot be started gives `spawn_failed`, one whose start gave no
// answer within `launch.start_limit` `start_unanswered`.
Result<CapturedOutput> run_and_capture(const ProcessLaunch& launch, std::chrono::milliseconds time_limit,
                                       std::size_t max_bytes_per_stream = kDefaultCaptureBytes,
                                       std::stop_token stop = {});

}  // namespace vexa
