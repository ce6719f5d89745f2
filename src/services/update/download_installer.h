#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "infrastructure/http/http_client.h"
#include "infrastructure/http/proxy.h"
#include "infrastructure/update/update_manager.h"
#include "models/app_error.h"

namespace vexa {

class AppHandle;

// Installers larger than this are refused: no release of ours comes near it,
// and it bounds what a hostile service can make us write.
inline constexpr std::uint64_t kMaxInstallerSize = 2ull * 1024 * 1024 * 1024;

// How often progress is reported at most.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

nlohmann::ordered_json to_json(const UpdateDownloadResult& result);

// Bytes on disk and the asset's size.
using InstallerProgress = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

// Fetches the installer into `dir` (up to three attempts, resuming the partial
// file with Range and If-Range), checks size and digest, then renames it into
// place. Blocking: run it on the blocking pool.
Result<UpdateDownloadResult> download_installer(const HttpClient& client, const std::string& url,
                                                const std::filesystem::path& dir, const std::string& version,
                                                const UpdateAsset& asset, const InstallerProgress& progress);

// The command's work: the offered release's installer, with progress events,
// recorded in the manager and followed by pruning old installers.
asio::awaitable<Result<UpdateDownloadResult>> download_offered_installer(
    AppHandle& app, std::shared_ptr<UpdateManager> manager, ResolvedProxy proxy);

}  // namespace vexa
