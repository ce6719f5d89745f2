#pragma once

#include <chrono>
#include <string>

#include "infrastructure/process/exit_status.h"
#include "infrastructure/process/process_launch.h"
#include "models/app_error.h"

namespace vexa {

struct CapturedOutput {
    ExitStatus status;
    std::string stdout_bytes;  // raw bytes, as the child wrote them
    std::string stderr_bytes;
};

// Runs `launch` to its end and collects both captured streams whole. Both
// pipes are drained together, so a child that fills one cannot block on it.
// When `time_limit` passes first, the child's process group is killed and
// reaped and the answer is a `process_timeout` error. A child that cannot
// be started gives `spawn_failed`.
Result<CapturedOutput> run_and_capture(const ProcessLaunch& launch, std::chrono::milliseconds time_limit);

}  // namespace vexa
