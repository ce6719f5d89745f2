#include "services/settings/persist_settings.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "infrastructure/db/clock.h"
#include "infrastructure/db/connection.h"
#include "infrastructure/fs/new_folders.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/check_ffmpeg_path.h"
#include "models/json_writer.h"
#include "models/text.h"
#include "services/download/job_folder.h"
#include "services/settings/validate_settings.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUpsertSetting =
    "INSERT INTO settings (key, value, updated_at)\n"
    "VALUES (?, ?, ?)\n"
    "ON CONFLICT(key) DO UPDATE SET\n"
    "value = excluded.value,\n"
    "updated_at = excluded.updated_at";

using SettingRows = std::vector<std::pair<std::string, std::string>>;

AppError unusable_download_dir(std::string detail) {
    return with_detail(new_app_error("invalid_download_dir", "下载目录不可用"), std::move(detail));
}

Result<void> ensure_download_dir(const std::string& dir) {
    auto made = make_folders(dir);
    if (!made) return fail(unusable_download_dir(made.error().message()));
    return {};
}

// The folder is the user's and may sit on a mount that does not answer: the
// save waits for it at most kPathAnswerLimit.
asio::awaitable<Result<void>> prepare_download_dir(Runtime& runtime, std::string dir) {
    // A relative folder would land wherever the program was started from.
    if (dir.empty() || dir.front() != '/')
        co_return fail(
            unusable_download_dir(fmt::format("下载目录必须是绝对路径（以 / 或 ~/ 开头）: {}", dir)));
    // A folder every download would refuse is refused before it is made.
    if (auto room = check_room_for_names(dir); !room) {
        AppError refused = std::move(room.error());
        refused.code = "invalid_download_dir";
        co_return fail(std::move(refused));
    }
    // Named, not temporaries of the co_await: g++ 12 destroys those twice.
    auto make = [dir] { return ensure_download_dir(dir); };
    std::string path = dir;
    auto made = co_await run_on_path(runtime, BlockingKind::folder_check, std::move(path), kPathAnswerLimit,
                                     std::move(make));
    if (!made) co_return fail(unusable_download_dir(describe_stall(dir, made.error(), kPathAnswerLimit)));
    co_return std::move(*made);
}

// The file is the user's and may sit on a mount that does not answer: the
// save gives up on it after kPathAnswerLimit, and a save that gave up writes
// nothing, then or later.
asio::awaitable<Result<void>> check_ffmpeg(Runtime& runtime, std::string path) {
    ToolStatus status = co_await check_ffmpeg_path(runtime, std::move(path));
    if (status.available) co_return Result<void>{};
    std::string detail = status.note.value_or(status.path.value_or("ffmpeg 无法执行"));
    co_return fail(with_detail(new_app_error("invalid_ffmpeg_path", "ffmpeg 路径不可用"), std::move(detail)));
}

Result<SettingRows> value_texts(const Settings& settings) {
    SettingRows rows;
    const nlohmann::ordered_json record = to_json(settings);
    for (const auto& [key, value] : record.items()) {
        if (value.is_string() && !is_valid_utf8(value.get_ref<const std::string&>()))
            return fail(with_detail(new_app_error("db_error", "设置序列化失败"),
                                    fmt::format("{}: invalid UTF-8", key)));
        rows.emplace_back(key, write_json(value));
    }
    return rows;
}

Result<void> write_rows(Connection& connection, const SettingRows& rows, std::int64_t updated_at) {
    auto transaction = Transaction::begin(connection);
    if (!transaction) return fail(transaction.error());
    for (const auto& [key, value] : rows) {
        auto written = connection.execute(kUpsertSetting, {key, value, updated_at});
        if (!written) return fail(written.error());  // the transaction rolls back as it goes
    }
    return transaction->commit();
}

}  // namespace

asio::awaitable<Result<Settings>> check_settings(Runtime& runtime, Settings settings) {
    auto normalized = normalize_settings(std::move(settings));
    if (!normalized) co_return fail(normalized.error());
    std::string folder =
        normalized->download_dir;  // named, not a temporary of the co_await: g++ 12 destroys those twice
    if (auto made = co_await prepare_download_dir(runtime, std::move(folder)); !made)
        co_return fail(made.error());
    if (normalized->ffmpeg_path) {
        std::string path = *normalized->ffmpeg_path;  // named, as the folder above
        if (auto ffmpeg = co_await check_ffmpeg(runtime, std::move(path)); !ffmpeg)
            co_return fail(ffmpeg.error());
    }
    co_return std::move(*normalized);
}

asio::awaitable<Result<void>> write_settings_rows(DbPool pool, SettingsWriteOrder::Turn& turn,
                                                  const Settings& settings) {
    auto rows = value_texts(settings);
    if (!rows) co_return fail(rows.error());
    std::int64_t updated_at = now_millis();
    auto written = co_await pool.run(write_rows, std::move(*rows), updated_at);
    if (!written) co_return fail(written.error());
    turn.landed();
    co_return Result<void>{};
}

asio::awaitable<Result<Settings>> persist_settings(DbPool pool, Runtime& runtime, SettingsWriteOrder& order,
                                                   SettingsWriteOrder::Ticket ticket, Settings settings) {
    auto checked = co_await check_settings(runtime, std::move(settings));
    if (!checked) co_return fail(checked.error());
    auto turn = co_await order.turn(ticket);
    if (!turn) co_return fail(turn.error());
    auto written = co_await write_settings_rows(std::move(pool), *turn, *checked);
    if (!written) co_return fail(written.error());
    co_return std::move(*checked);
}

}  // namespace vexa
