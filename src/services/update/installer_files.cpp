/*
 * File helpers for installers: naming the installer and its ".part" inside a version folder,
 * hashing a file with OpenSSL's SHA-256, checking a file against an UpdateAsset, and deleting old
 * version folders. verify_installer and the download code both hash through sha256_file, and
 * prune_update_dirs counts a folder only when installer_path finds a regular file in it.
 */
#include "services/update/installer_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "infrastructure/log/log.h"
#include "infrastructure/update/semver.h"
#include "models/text.h"

namespace vexa {
namespace {

struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string first16(std::string_view text) { return std::string(text.substr(0, 16)); }

}  // namespace

std::filesystem::path installer_path(const std::filesystem::path& dir, std::string_view version) {
    return dir / fmt::format("vexa-gui-setup-{}", version);
}

std::filesystem::path partial_installer_path(const std::filesystem::path& dir, std::string_view version) {
    return dir / fmt::format("vexa-gui-setup-{}.part", version);
}

tl::expected<std::pair<std::uint64_t, std::string>, std::string> sha256_file(
    const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(std::string(std::strerror(errno)));
    // The deleter closes the descriptor through its address on every return, the error returns
    // below included.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return tl::unexpected(std::string("SHA-256 is not available"));
    // Reads in 1 MiB chunks; a read interrupted by a signal is repeated, and any other read error
    // ends hashing.
    std::vector<unsigned char> buffer(1024 * 1024);
    std::uint64_t total = 0;
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tl::unexpected(std::string(std::strerror(errno)));
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), std::size_t(n));
        total += std::uint64_t(n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    std::string hex;
    // Each byte becomes two lower-case hex digits, so SHA-256's 32 bytes give 64 characters.
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return std::make_pair(total, hex);
}

Result<void> verify_installer(const std::filesystem::path& path, const UpdateAsset& asset) {
    auto hashed = sha256_file(path);
    if (!hashed)
        return fail(with_detail(new_app_error("update_install_failed", "读取安装包失败"), hashed.error()));
    const auto& [bytes, digest] = *hashed;
    // Size is compared first; both kinds of mismatch carry the code update_checksum_mismatch.
    if (bytes != asset.size)
        return fail(
            new_app_error("update_checksum_mismatch",
                          fmt::format("安装包大小不符：期望 {} 字节，实际 {} 字节", asset.size, bytes)));
    // The message shows only the first 16 characters of each digest.
    if (!digest_matches(asset.sha256, digest))
        return fail(new_app_error("update_checksum_mismatch",
                                  fmt::format("安装包校验失败：期望 {}…，实际 {}…",
                                              first16(trim_unicode_space(asset.sha256)), first16(digest))));
    return {};
}

void prune_update_dirs(const std::filesystem::path& updates, const std::vector<std::string>& keep) {
    struct Candidate {
        SemVer version;
        std::string name;
    };
    std::vector<Candidate> candidates;
    std::error_code ec;
    std::filesystem::directory_iterator it(updates, ec);
    // An unreadable folder means nothing is pruned; a later iteration error stops the scan with
    // the candidates gathered so far.
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = replace_invalid_utf8(it->path().filename().string());
        auto version = parse_semver(name);
        std::error_code file_ec;
        // Folders whose name is not a version, or that hold no finished installer (only a ".part",
        // say), are never candidates and never deleted.
        if (!version || !std::filesystem::is_regular_file(installer_path(it->path(), name), file_ec))
            continue;
        candidates.push_back({std::move(*version), name});
    }
    // Highest precedence first; equal precedence is ordered by build text, larger first.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        int c = compare_precedence(a.version, b.version);
        return c != 0 ? c > 0 : a.version.build > b.version.build;
    });
    // Indexes 0 and 1 always stay. Example: 1.2.0, 1.3.0 and 1.4.0 sort to 1.4.0, 1.3.0, 1.2.0;
    // with keep empty 1.2.0 is removed, with keep {"1.2.0"} none is.
    for (std::size_t i = 2; i < candidates.size(); ++i) {
        const std::string& name = candidates[i].name;
        if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
        std::error_code removed;
        std::filesystem::remove_all(updates / name, removed);
        // A failed removal is logged and the loop goes on.
        if (removed)
            log_line("update", fmt::format("清理旧安装包 {} 失败（忽略）：{}", name, removed.message()));
    }
}

}  // namespace vexa
