/*
 * Orders the settings writers by ticket and builds the refusal that names both writers. Tickets
 * come from an atomic counter, and a single AsyncSlots slot lets one turn run at a time. The
 * newest landed ticket, guarded by the mutex, decides whether a waiting writer is refused.
 */
#include "services/settings/settings_write_order.h"

#include <fmt/format.h>

#include <utility>

namespace vexa {
namespace {

const char* refused_change(SettingsWriter writer) {
    switch (writer) {
        case SettingsWriter::save:
            return "本次设置保存";
        case SettingsWriter::reset:
            return "本次恢复默认设置";
        case SettingsWriter::ffmpeg_install:
            return "本次 ffmpeg 路径的保存";
    }
    // Reached only for a value outside the three named writers.
    return "本次设置修改";
}

const char* newer_change(SettingsWriter writer) {
    switch (writer) {
        case SettingsWriter::save:
            return "之后发起的一次设置保存已先完成，现在生效的是那次保存的设置";
        case SettingsWriter::reset:
            return "之后发起的恢复默认设置已先完成，现在生效的是默认设置";
        case SettingsWriter::ffmpeg_install:
            return "之后安装的 ffmpeg 已先把路径存入设置，现在生效的是那时的设置";
    }
    return "之后发起的一次设置修改已先完成";
}

}  // namespace

void SettingsWriteOrder::Turn::landed() {
    std::lock_guard lock(order_->mutex_);
    // Only ever raises the mark: with newest 7 and ticket 5, the mark stays 7.
    if (ticket_.number > order_->newest_landed_.number) order_->newest_landed_ = ticket_;
}

SettingsWriteOrder::Ticket SettingsWriteOrder::take(SettingsWriter writer) {
    // Pre-increment makes the first ticket number 1, above the 0 that means nothing has landed.
    return Ticket{++last_taken_, writer};
}

asio::awaitable<Result<SettingsWriteOrder::Turn>> SettingsWriteOrder::turn(Ticket ticket) {
    AsyncSlots::Slot slot = co_await turns_.acquire();
    Ticket newest;
    {
        std::lock_guard lock(mutex_);
        newest = newest_landed_;
    }
    // Checked while holding the slot, so no writer can land between this check and this writer's
    // write. For example, ticket 3 waiting while ticket 4 landed gives 4 > 3, and ticket 3 is
    // refused.
    if (newest.number > ticket.number) co_return fail(settings_superseded(ticket.writer, newest.writer));
    co_return Turn(*this, ticket, std::move(slot));
}

AppError settings_superseded(SettingsWriter refused, SettingsWriter newer) {
    return with_detail(new_app_error("settings_superseded",
                                     fmt::format("{}没有生效：之后的修改已先保存", refused_change(refused))),
                       fmt::format("在它写入之前，{}；它没有写入任何设置", newer_change(newer)));
}

}  // namespace vexa
