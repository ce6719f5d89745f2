#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string_view>

#include "infrastructure/engine/download_args.h"
#include "infrastructure/engine/engine_proxy.h"
#include "infrastructure/engine/private_cookie_file.h"
#include "infrastructure/engine/private_temp_dir.h"
#include "infrastructure/tools/find_tools.h"
#include "models/app_error.h"
#include "models/job.h"
#include "models/settings.h"
#include "services/download/job_folder.h"

namespace vexa {

class AppHandle;
class AttemptFiles;
class JobControl;
class JobQueue;

// What an attempt readies before yt-dlp starts: the settings, the tools, the
// job's folder (made, opened and held: yt-dlp runs inside it), the private
// files that carry the proxy address and the cookies, and the folder of the
// output gate's FIFOs. The private files are removed when it goes.
struct AttemptSetup {
    Settings settings;
    FoundTools tools;
    Job run_job;               // the job, its folder made absolute
    EngineRunContext context;  // all but the name number, which each run sets
    std::optional<PrivateTempDir> private_dir;
    std::optional<EngineProxyArgs> proxy;  // its file lies in private_dir
    std::optional<PrivateCookieFile> cookies;
    std::optional<PrivateTempDir> plain_gate_dir;
    JobFolder folder;
};

// Readies `job`'s attempt, and tells `files` the job's folder and opens its
// output gate. Settings that cannot be read are logged through `log` and
// the defaults used. Fails with the error the job fails with before its
// start; answers nothing when the job was cancelled while its cookie file was
// copied or its folder looked at (either may sit on a mount that stopped
// answering): such a step is not waited for.
asio::awaitable<Result<std::optional<AttemptSetup>>> prepare_attempt(
    JobQueue& queue, AppHandle& app, const Job& job, const JobControl& control, AttemptFiles& files,
    const std::function<void(std::string_view)>& log);

}  // namespace vexa
