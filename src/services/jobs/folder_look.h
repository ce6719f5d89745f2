#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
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

namespace folder_look_detail {

// Where the look and the attempt meet: the look's answer, or the cancel,
// whichever comes first, wakes the attempt.
template <class T>
struct Meeting {
    using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    explicit Meeting(asio::any_io_executor executor) : signal(std::move(executor), 1) {}
    std::mutex mutex;
    std::optional<tl::expected<T, PathStall>> answer;
    std::exception_ptr error;
    Signal signal;
};

template <class T, class Work>
asio::awaitable<void> look_and_tell(Runtime& runtime, std::shared_ptr<Meeting<T>> meeting, std::string where,
                                    Work work) {
    std::optional<tl::expected<T, PathStall>> answer;
    std::exception_ptr error;
    try {
        answer.emplace(co_await run_on_path(runtime, BlockingKind::download, std::move(where),
                                            kPathAnswerLimit, std::move(work)));
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(meeting->mutex);
        meeting->answer = std::move(answer);
        meeting->error = error;
    }
    meeting->signal.try_send(asio::error_code{}, true);
}

}  // namespace folder_look_detail

// Runs `work`, a look of a download attempt into the job's folder (where a
// file yt-dlp named lies, what lies under a name), on the download share,
// waiting at most kPathAnswerLimit: the folder is the user's and may sit on
// a mount that stops answering. `where` is the folder looked into (absolute,
// in normal form). A cancel of the attempt ends the wait of a look that began
// before it, so a cancelled attempt never waits for its folder; a look begun
// after the cancel (what the run left behind) is waited for up to the limit.
// A look given up on goes on alone to its end, its answer dropped.
template <class Work>
asio::awaitable<FolderLook<std::invoke_result_t<Work&>>> look_in_folder(Runtime& runtime,
                                                                        const JobControl& control,
                                                                        std::string where, Work work) {
    using T = std::invoke_result_t<Work&>;
    using Meeting = folder_look_detail::Meeting<T>;
    auto meeting = std::make_shared<Meeting>(co_await asio::this_coro::executor);
    auto look =
        folder_look_detail::look_and_tell<T, Work>(runtime, meeting, std::move(where), std::move(work));
    asio::co_spawn(runtime.executor(), std::move(look), asio::detached);

    const std::stop_token cancel = control.cancelled() ? std::stop_token{} : control.stop_token();
    auto wake = [meeting] { meeting->signal.try_send(asio::error_code{}, true); };
    std::stop_callback on_cancel(cancel, std::move(wake));
    co_await meeting->signal.async_receive(asio::use_awaitable);

    std::lock_guard lock(meeting->mutex);
    if (meeting->error) std::rethrow_exception(meeting->error);
    if (!meeting->answer) co_return tl::unexpected(MissedLook{});
    if (!*meeting->answer) co_return tl::unexpected(MissedLook{std::move(meeting->answer->error())});
    co_return std::move(**meeting->answer);
}

}  // namespace vexa
