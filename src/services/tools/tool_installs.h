#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "infrastructure/db/db_pool.h"
#include "infrastructure/install/tool_download.h"
#include "models/app_error.h"
#include "models/tool_records.h"

namespace vexa {

class AppHandle;
class JobQueue;

// The three tool installs of the settings page. Each refuses with its busy
// error while jobs run or another install is in progress, and otherwise holds
// the queue's pause until its work on the tool file has ended, on every way
// out. Their file and process work runs on the blocking pool.

// `executable_dir` is the running program's folder, when known.
asio::awaitable<Result<EngineUpgradeResult>> run_engine_upgrade(
    AppHandle& app, DbPool db, std::shared_ptr<JobQueue> queue, std::string tag,
    std::optional<std::filesystem::path> executable_dir);

// On success stores the installed path as `ffmpegPath`, changing no other
// setting (the stored record is read again after the download).
// `read_timeout` is the longest wait for data from the host (tests shorten it).
asio::awaitable<Result<ToolInstallResult>> run_ffmpeg_install(
    AppHandle& app, DbPool db, std::shared_ptr<JobQueue> queue,
    std::chrono::milliseconds read_timeout = kArchiveReadTimeout);

asio::awaitable<Result<ToolInstallResult>> run_deno_install(
    AppHandle& app, DbPool db, std::shared_ptr<JobQueue> queue,
    std::chrono::milliseconds read_timeout = kArchiveReadTimeout);

}  // namespace vexa
