#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "models/app_error.h"

namespace vexa {

class JobControl;
class Runtime;

// Watches a running download for a folder that stopped answering. yt-dlp
// that writes into a folder on a mount that no longer answers waits in its
// write and prints nothing, for as long as the mount stays silent. Whenever
// the run has printed nothing for the path limit (OutputSilence, with the
// program's other rules of silence in silence.h), the watch looks at the
// job's folder under that limit: a folder that answers means the silence is
// the network's, and the run goes on; one that does not ends the run (its
// process group is killed, its partial files stay for a retry) and the
// attempt fails with the folder's text.
//
// Runs on `executor` (the attempt's strand) until stop(), which the attempt
// calls when its run has ended; the watch may outlive the attempt.
class SilentRunWatch {
  public:
    SilentRunWatch(Runtime& runtime, std::shared_ptr<JobControl> control, std::string folder,
                   asio::any_io_executor executor);
    ~SilentRunWatch();

    SilentRunWatch(const SilentRunWatch&) = delete;
    SilentRunWatch& operator=(const SilentRunWatch&) = delete;

    // The attempt waits for the run's next output: silence counts from now.
    void listening();
    // The run printed something; the attempt handles it (its own steps have
    // limits of their own), and silence does not count until it listens again.
    // Each of these is called on the attempt's strand.
    void heard();
    // The run has ended: the watch looks no more.
    void stop();
    // Why the watch ended the run: the folder did not answer.
    std::optional<AppError> stalled() const;

  private:
    struct State;
    static asio::awaitable<void> watch(std::shared_ptr<State> state, Runtime& runtime,
                                       std::shared_ptr<JobControl> control, std::string folder);

    std::shared_ptr<State> state_;
};

}  // namespace vexa
