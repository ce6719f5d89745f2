#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/system_executor.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <utility>

namespace vexa {

// At most `count` holders at a time; further tasks wait, without blocking a
// thread, until a slot is given back. Safe from any thread.
class AsyncSlots {
  public:
    class Slot {
      public:
        Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        ~Slot() {
            if (owner_) owner_->release();
        }

      private:
        friend class AsyncSlots;
        explicit Slot(AsyncSlots* owner) : owner_(owner) {}
        AsyncSlots* owner_;
    };

    explicit AsyncSlots(std::size_t count) : taken_(asio::system_executor(), count) {}

    asio::awaitable<Slot> acquire() {
        // A send completes while the channel has room: its buffer counts the slots taken.
        co_await taken_.async_send(asio::error_code{}, true, asio::use_awaitable);
        co_return Slot(this);
    }

  private:
    void release() {
        taken_.try_receive([](asio::error_code, bool) {});
    }

    asio::experimental::basic_concurrent_channel<asio::system_executor, asio::experimental::channel_traits<>,
                                                 void(asio::error_code, bool)>
        taken_;
};

}  // namespace vexa
