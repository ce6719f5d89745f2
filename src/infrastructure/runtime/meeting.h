#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vexa {

// Where a caller meets a piece of work it may give up on: the first answer
// given wakes the caller, whoever gives it (the work with its value or its
// error, a stop, a judge, a limit), and every later one counts for nothing.
// Any thread may give; one caller takes. The one way the program's callers
// meet work or give up on it (run_on_path, until_stopped, the queue's folder
// looks).
template <class Answer>
class Meeting {
  public:
    explicit Meeting(asio::any_io_executor executor) : signal_(std::move(executor), 1) {}

    Meeting(const Meeting&) = delete;
    Meeting& operator=(const Meeting&) = delete;

    // Gives `answer` unless one was given before: true when it is the answer.
    bool give(Answer answer) {
        {
            std::lock_guard lock(mutex_);
            if (given_) return false;
            given_ = true;
            answer_.emplace(std::move(answer));
        }
        signal_.try_send(asio::error_code{}, true);
        return true;
    }

    // As give, with an error the caller gets thrown.
    bool give_error(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (given_) return false;
            given_ = true;
            error_ = std::move(error);
        }
        signal_.try_send(asio::error_code{}, true);
        return true;
    }

    bool answered() const {
        std::lock_guard lock(mutex_);
        return given_;
    }

    // The first answer given, once it is; an error given is thrown. Taken once.
    asio::awaitable<Answer> take() {
        co_await signal_.async_receive(asio::use_awaitable);
        std::lock_guard lock(mutex_);
        if (error_) std::rethrow_exception(error_);
        co_return std::move(*answer_);
    }

  private:
    using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    mutable std::mutex mutex_;
    bool given_ = false;
    std::optional<Answer> answer_;
    std::exception_ptr error_;
    Signal signal_;
};

// The answer of `meeting`, or `at_limit` when none has come once `patience`
// has passed on the wall clock: for a caller whose wait is patience rather
// than a judgement of silence (silence.h).
template <class Answer>
asio::awaitable<Answer> take_within(std::shared_ptr<Meeting<Answer>> meeting,
                                    std::chrono::steady_clock::duration patience, Answer at_limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, patience);
    timer.async_wait([meeting, at_limit = std::move(at_limit)](asio::error_code error) mutable {
        if (!error) meeting->give(std::move(at_limit));
    });
    Answer answer = co_await meeting->take();
    timer.cancel();
    co_return answer;
}

}  // namespace vexa
