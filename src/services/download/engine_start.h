#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/process/child_process.h"
#include "models/app_error.h"

namespace vexa {

class AppHandle;
class JobControl;
struct AttemptSetup;

// Starts one run of yt-dlp with `args` inside the job's folder. The start
// reads yt-dlp's file and its interpreter, which may lie on a mount that does
// not answer: it waits on the blocking pool until it has been silent for the
// start limit (StartSilence; its answered calls do not count), and a cancel
// ends it, or its wait for a thread, at once: then nothing. A start that could
// not get into the folder makes the folder known not to answer. Fails with
// the error the job fails with.
asio::awaitable<std::optional<Result<ChildProcess>>> start_engine(AppHandle& app, const JobControl& control,
                                                                  const AttemptSetup& setup,
                                                                  std::vector<std::string> args);

}  // namespace vexa
