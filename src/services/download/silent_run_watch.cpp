#include "services/download/silent_run_watch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <utility>

#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/silence.h"
#include "services/download/job_folder.h"
#include "services/jobs/folder_look.h"
#include "services/queue/job_control.h"

namespace vexa {
namespace {

using Clock = std::chrono::steady_clock;

// A look at the folder as yt-dlp's writes need it: its attributes and its
// listing, which a mount that stopped answering holds.
bool folder_answers(const std::string& folder) {
    struct stat info {};
    (void)::stat(folder.c_str(), &info);
    if (DIR* listing = ::opendir(folder.c_str())) {
        (void)::readdir(listing);
        ::closedir(listing);
    }
    return true;
}

}  // namespace

// Everything here is used on the attempt's strand only: the attempt's calls,
// the watch's own task, and the look's answer, which comes back there.
struct SilentRunWatch::State {
    explicit State(asio::any_io_executor executor) : timer(std::move(executor)) {}
    OutputSilence silence;
    bool stopped = false;
    asio::steady_timer timer;
    std::optional<AppError> stalled;
};

SilentRunWatch::SilentRunWatch(Runtime& runtime, std::shared_ptr<JobControl> control, std::string folder,
                               asio::any_io_executor executor)
    : state_(std::make_shared<State>(executor)) {
    asio::co_spawn(executor, watch(state_, runtime, std::move(control), std::move(folder)), asio::detached);
}

SilentRunWatch::~SilentRunWatch() { stop(); }

void SilentRunWatch::listening() { state_->silence.listening(Clock::now()); }

void SilentRunWatch::heard() { state_->silence.heard(); }

void SilentRunWatch::stop() {
    state_->stopped = true;
    state_->timer.cancel();
}

std::optional<AppError> SilentRunWatch::stalled() const { return state_->stalled; }

asio::awaitable<void> SilentRunWatch::watch(std::shared_ptr<State> state, Runtime& runtime,
                                            std::shared_ptr<JobControl> control, std::string folder) {
    while (!state->stopped) {
        // While the attempt is busy with its own steps, it is looked at again later.
        state->timer.expires_at(state->silence.due(kPathAnswerLimit, Clock::now()));
        (void)co_await state->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (state->stopped) co_return;
        if (!state->silence.reached(kPathAnswerLimit, Clock::now())) continue;
        const std::uint64_t heard_before = state->silence.outputs();
        auto look = [folder] { return folder_answers(folder); };
        std::string where = folder;  // named, not a temporary of the co_await: g++ 12 destroys those twice
        auto looked =
            co_await look_in_folder(runtime, *control, std::move(where), std::move(look), AfterCancel::skip);
        if (state->stopped) co_return;
        if (looked || state->silence.outputs() != heard_before) {
            // The folder answers, or the run printed meanwhile and so wrote:
            // the silence is the network's.
            state->silence.excuse(Clock::now());
            continue;
        }
        if (!looked.error().stall) co_return;  // cancelled
        if (looked.error().stall->no_thread) {
            // The look never began (its share was busy elsewhere): the folder
            // is not to blame, and it is looked at again after more silence.
            state->silence.excuse(Clock::now());
            continue;
        }
        state->stalled = job_folder_unanswered(folder, *looked.error().stall);
        control->kill_process();
        co_return;
    }
}

}  // namespace vexa
