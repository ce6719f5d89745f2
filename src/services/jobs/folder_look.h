#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/runtime/until_stopped.h"
#include "services/queue/job_control.h"

namespace vexa {

// Why a look into the job's folder gave no answer.
struct MissedLook {
    // The folder did not answer in time, or lies on a place known not to
    // answer. None: the attempt was cancelled while the look waited.
    std::optional<PathStall> stall;
};

template <class T>
using FolderLook = tl::expected<T, MissedLook>;

// Whether a look into the job's folder is begun once the attempt is cancelled.
enum class AfterCancel {
    skip,  // the look is the attempt's own step: a cancelled attempt takes no more of them
    look,  // the look is what the run left behind (its files): it is still made
};

// Runs `work`, a look of a download attempt into the job's folder (where a
// file yt-dlp named lies, what lies under a name), on the download share
// under the path limit (run_on_path): the folder is the user's and may sit
// on a mount that stops answering. `where` is the folder looked into
// (absolute, in normal form). A cancel of the attempt ends the wait of a look
// that began before it, so a cancelled attempt never waits for its folder; a
// look begun after the cancel is skipped or made, as `after_cancel` says. A
// look given up on goes on alone to its end, its answer dropped. A folder
// known not to answer is refused at once, or waited for as `on_hanging` says.
template <class Work>
asio::awaitable<FolderLook<std::invoke_result_t<Work&>>> look_in_folder(
    Runtime& runtime, const JobControl& control, std::string where, Work work,
    AfterCancel after_cancel = AfterCancel::look, OnHangingPlace on_hanging = OnHangingPlace::refuse) {
    if (control.cancelled() && after_cancel == AfterCancel::skip) co_return tl::unexpected(MissedLook{});
    const std::stop_token cancel = control.cancelled() ? std::stop_token{} : control.stop_token();
    auto look = [&runtime, where = std::move(where), work = std::move(work), on_hanging]() mutable {
        return run_on_path(runtime, BlockingKind::download, std::move(where), kPathAnswerLimit,
                           std::move(work), on_hanging);
    };
    auto answer = co_await until_stopped(cancel, std::move(look));
    if (!answer) co_return tl::unexpected(MissedLook{});
    if (!*answer) co_return tl::unexpected(MissedLook{std::move(answer->error())});
    co_return std::move(**answer);
}

}  // namespace vexa
