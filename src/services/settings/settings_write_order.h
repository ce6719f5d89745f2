#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "infrastructure/runtime/async_slots.h"
#include "models/app_error.h"

namespace vexa {

// Who changes the stored settings: the page's save, the page's reset, and
// the ffmpeg installer storing the path of the ffmpeg it installed.
enum class SettingsWriter { save, reset, ffmpeg_install };

// Changes of the stored settings take effect in the order they were made.
// A writer takes a ticket when it is made, then does its slow part on its
// own (the download folder and the ffmpeg check may wait seconds on a mount
// that does not answer), and only then takes its turn: one writer at a time
// writes the rows and puts them into effect (the queue's limit, the
// shortcut, the theme). A writer whose turn comes after a newer one has
// landed is refused with settings_superseded and changes nothing, then or
// later: a newer change never waits for an older one's checks, and an older
// one never lands over it. Safe from any thread.
class SettingsWriteOrder {
  public:
    struct Ticket {
        std::uint64_t number = 0;
        SettingsWriter writer = SettingsWriter::save;
    };

    // Held while a writer writes and puts its change into effect; the next
    // turn begins when it is dropped.
    class Turn {
      public:
        Turn(Turn&&) noexcept = default;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;

        // The change is stored: no writer made before it may land from now on.
        void landed();

      private:
        friend class SettingsWriteOrder;
        Turn(SettingsWriteOrder& order, Ticket ticket, AsyncSlots::Slot slot)
            : order_(&order), ticket_(ticket), slot_(std::move(slot)) {}

        SettingsWriteOrder* order_;
        Ticket ticket_;
        AsyncSlots::Slot slot_;
    };

    // The writer is made now: every ticket taken later is newer.
    Ticket take(SettingsWriter writer);

    // Waits, holding no thread, for the writer's turn. Fails with
    // settings_superseded when a writer made after it has landed meanwhile.
    asio::awaitable<Result<Turn>> turn(Ticket ticket);

  private:
    std::atomic<std::uint64_t> last_taken_ = 0;
    AsyncSlots turns_{1};
    std::mutex mutex_;
    Ticket newest_landed_;  // number 0: nothing landed yet
};

// The refusal of `refused`, a writer that a newer one (`newer`) overtook.
AppError settings_superseded(SettingsWriter refused, SettingsWriter newer);

}  // namespace vexa
