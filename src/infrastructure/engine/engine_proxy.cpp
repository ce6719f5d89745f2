/*
 * Builds the proxy part of one yt-dlp run. engine_proxy_args resolves a manual or system proxy to
 * an address, writes it quoted by quote_config_word into a fresh 0600 file through
 * write_private_file, and returns an EngineProxyArgs holding the --config-locations arguments and
 * the environment changes; with no address it returns "--proxy" "" and makes no file. The value
 * owns the file: the destructor and move assignment unlink it, and a move empties the source's
 * path so only one value removes it.
 */
#include "infrastructure/engine/engine_proxy.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "infrastructure/fs/write_all.h"
#include "infrastructure/http/system_proxy.h"
#include "infrastructure/process/unique_fd.h"
#include "models/text.h"

namespace vexa {
namespace {

// Each byte comes from std::random_device, so 8 bytes give 16 lowercase hex digits in the name.
std::string random_hex(std::size_t bytes) {
    std::random_device source;
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", source() & 0xff);
    return out;
}

// Writes `text` to a new 0600 file in `dir` that no one else could have made.
tl::expected<std::filesystem::path, std::string> write_private_file(const std::filesystem::path& dir,
                                                                    const std::string& text) {
    // O_EXCL makes open fail with EEXIST when the name already exists, which only tries another
    // name, up to 8 times; O_NOFOLLOW refuses a symlink at the name, and any other error ends at
    // once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto path = dir / fmt::format("proxy-{}.conf", random_hex(8));
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return tl::unexpected(
                fmt::format("cannot write the proxy file in {}: {}", dir.string(), std::strerror(errno)));
        }
        // A failed write unlinks the new file so no partial config stays behind.
        if (auto written = write_all(fd.get(), text); !written) {
            ::unlink(path.c_str());
            return tl::unexpected(fmt::format("cannot write the proxy file: {}", written.error().message()));
        }
        return path;
    }
    return tl::unexpected(std::string("cannot find a free name for the proxy file"));
}

}  // namespace

// std::exchange leaves the source's path empty, so its destructor unlinks nothing.
EngineProxyArgs::EngineProxyArgs(EngineProxyArgs&& other) noexcept
    : args_(std::move(other.args_)),
      environment_(std::move(other.environment_)),
      file_(std::exchange(other.file_, {})) {}

EngineProxyArgs& EngineProxyArgs::operator=(EngineProxyArgs&& other) noexcept {
    if (this != &other) {
        // This value's own file is removed first, since nothing refers to it after the assignment.
        if (!file_.empty()) ::unlink(file_.c_str());
        args_ = std::move(other.args_);
        environment_ = std::move(other.environment_);
        file_ = std::exchange(other.file_, {});
    }
    return *this;
}

EngineProxyArgs::~EngineProxyArgs() {
    if (!file_.empty()) ::unlink(file_.c_str());
}

// For example it's becomes 'it'\''s': close the quote, an escaped quote, reopen.
std::string quote_config_word(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out += "'";
    return out;
}

tl::expected<EngineProxyArgs, std::string> engine_proxy_args(const ResolvedProxy& proxy,
                                                             const EngineFeatures& features,
                                                             const std::filesystem::path& private_dir) {
    EngineProxyArgs result;
    std::string address;
    std::string exceptions;
    // Any other kind leaves the address empty.
    if (proxy.kind == ResolvedProxy::Kind::manual) {
        auto parsed = parse_proxy_address(proxy.url);
        if (!parsed) return tl::unexpected(fmt::format("代理地址不合法: {}", parsed.error()));
        address = *parsed;
    } else if (proxy.kind == ResolvedProxy::Kind::system) {
        if (std::optional<SystemProxy> system = detect_system_proxy()) {
            auto parsed = parse_proxy_address(system->url);
            if (!parsed) return tl::unexpected(fmt::format("代理地址不合法: {}", parsed.error()));
            address = *parsed;
            exceptions = system->no_proxy;
        }
    }
    // Reached for a direct proxy and for a system that names no proxy.
    if (address.empty()) {
        result.args_ = {"--proxy", ""};
        return result;
    }
    if (!features.socks5h && ascii_lower(address).starts_with("socks5h://"))
        address = "socks5://" + address.substr(std::string_view("socks5h://").size());

    auto file = write_private_file(private_dir, "--proxy " + quote_config_word(address) + "\n");
    if (!file) return tl::unexpected(std::move(file.error()));
    result.file_ = std::move(*file);
    result.args_ = {"--config-locations", result.file_.string()};
    // NO_PROXY is always removed; no_proxy is removed when there are no exceptions (always so for
    // a manual proxy) and set to them otherwise.
    result.environment_.emplace_back("NO_PROXY", std::nullopt);
    if (exceptions.empty())
        result.environment_.emplace_back("no_proxy", std::nullopt);
    else
        result.environment_.emplace_back("no_proxy", exceptions);
    return result;
}

}  // namespace vexa
