#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "infrastructure/engine/engine_features.h"
#include "infrastructure/http/proxy.h"

namespace vexa {

// The proxy part of one yt-dlp run. A proxy address may hold a password and
// every local user can read a command line (/proc/*/cmdline), so the address
// travels in a 0600 file that yt-dlp reads through --config-locations; the
// file is removed when the value goes. Move-only.
class EngineProxyArgs {
  public:
    // One change to the child's environment: set to the value, or removed.
    using EnvChange = std::pair<std::string, std::optional<std::string>>;

    EngineProxyArgs(EngineProxyArgs&& other) noexcept;
    EngineProxyArgs& operator=(EngineProxyArgs&& other) noexcept;
    EngineProxyArgs(const EngineProxyArgs&) = delete;
    EngineProxyArgs& operator=(const EngineProxyArgs&) = delete;
    ~EngineProxyArgs();

    // Appended to yt-dlp's arguments (before the "--" that ends the options).
    const std::vector<std::string>& args() const { return args_; }
    // Applied to the environment yt-dlp is started with.
    const std::vector<EnvChange>& environment() const { return environment_; }
    // The file holding the address; empty when there is none.
    const std::filesystem::path& config_file() const { return file_; }

  private:
    friend tl::expected<EngineProxyArgs, std::string> engine_proxy_args(const ResolvedProxy&,
                                                                        const EngineFeatures&,
                                                                        const std::filesystem::path&);
    EngineProxyArgs() = default;

    std::vector<std::string> args_;
    std::vector<EnvChange> environment_;
    std::filesystem::path file_;
};

// yt-dlp's arguments for `proxy`:
// - direct, and system when the system names no proxy: "--proxy" "" (yt-dlp
//   then ignores the proxy variables too);
// - manual: the address, for every host: no_proxy and NO_PROXY are dropped
//   from the child's environment, since yt-dlp would skip the proxy for the
//   hosts they name;
// - system: the proxy that detect_system_proxy names, with its exceptions as
//   the child's no_proxy, so yt-dlp goes where the HTTP client goes.
// A socks5h address is passed as socks5 to an engine that does not know
// socks5h. The file is made in `private_dir` (which must exist). Fails with
// "代理地址不合法: {}" for an unusable address, or the reason the file could
// not be written; never with the address itself.
tl::expected<EngineProxyArgs, std::string> engine_proxy_args(const ResolvedProxy& proxy,
                                                             const EngineFeatures& features,
                                                             const std::filesystem::path& private_dir);

// `value` as one word of a shell-like line (what yt-dlp's config reader
// splits): single quotes, with each ' written as '\''.
std::string quote_config_word(const std::string& value);

}  // namespace vexa
