/*
 * Maps an image address to a cache file named by its SipHash, and reads entries back, sorting them
 * into hit, invalid or missing. It writes entries whole through a temporary file and encodes image
 * bytes as base64. Callers build the path with thumbnail_cache_path, read it, remove it when
 * invalid, and write a fresh data URL after fetching.
 */
#include "infrastructure/thumbnail/thumbnail_cache.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "infrastructure/fs/write_all.h"
#include "infrastructure/process/unique_fd.h"
#include "models/text.h"

namespace vexa {
namespace {

struct MacDeleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

}  // namespace

std::uint64_t thumbnail_address_hash(std::string_view address) {
    // SipHash comes through OpenSSL's EVP_MAC interface; any failure of the library here or below
    // returns 0 instead of a hash.
    std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
    if (!mac) return 0;
    std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) return 0;

    std::array<unsigned char, 16> key{};
    // An 8-byte output gives the 64-bit hash, and the round counts select the 1-3 variant rather
    // than the library's default rounds.
    unsigned int size = 8;
    unsigned int c_rounds = 1;
    unsigned int d_rounds = 3;
    std::array<OSSL_PARAM, 4> params{
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params.data()) != 1) return 0;

    const unsigned char terminator = 0xFF;
    std::array<unsigned char, 8> out{};
    std::size_t written = 0;
    // The address bytes and then the single terminator byte are fed in; a final length other than
    // 8 also counts as failure.
    if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(address.data()), address.size()) !=
            1 ||
        EVP_MAC_update(ctx.get(), &terminator, 1) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != out.size())
        return 0;

    std::uint64_t hash = 0;
    // The output is read little-endian, with out[0] as the lowest byte, so {0x2a, 0, ..., 0} gives
    // 42.
    for (std::size_t i = 0; i < out.size(); ++i) hash |= static_cast<std::uint64_t>(out[i]) << (8 * i);
    return hash;
}

std::filesystem::path thumbnail_cache_path(const std::filesystem::path& cache_dir, std::string_view address) {
    // The hash is zero-padded to 16 digits: a hash of 42 names the file 000000000000002a.cache.
    return cache_dir / fmt::format("{:016x}.cache", thumbnail_address_hash(address));
}

CachedThumbnail read_cached_thumbnail(const std::filesystem::path& file) {
    std::error_code ec;
    // The size is checked before reading, so an oversized or unreadable file is never loaded; both
    // cases count as missing.
    auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxCacheFileBytes) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return {};
    std::string content = std::move(text).str();
    // UTF-8 is checked before the prefix, so binary content is reported missing rather than
    // invalid and is never deleted.
    if (!is_valid_utf8(content)) return {};
    if (!content.starts_with("data:image/")) return {CacheLookup::invalid, {}};
    return {CacheLookup::hit, std::move(content)};
}

void remove_cached_thumbnail(const std::filesystem::path& file) noexcept {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

bool write_cached_thumbnail(const std::filesystem::path& file, std::string_view data_url) {
    const auto dir = file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    ::chmod(dir.c_str(), 0700);

    // The temporary file sits beside the target so rename replaces the target within one file
    // system. mkostemp fills the six X's with a unique suffix and opens the file close-on-exec.
    std::string temp = (dir / (file.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return false;
    // fsync runs before rename so the renamed entry already has its bytes on disk.
    bool ok = write_all(fd.get(), data_url).has_value() && ::fsync(fd.get()) == 0;
    // release hands the descriptor to close so UniqueFd does not close it again; a failed close
    // also fails the write.
    ok = ::close(fd.release()) == 0 && ok;
    if (ok && ::rename(temp.c_str(), file.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

std::string encode_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each 3 bytes become 4 characters, rounded up, so 4 input bytes reserve 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form a 24-bit group, which is cut into four 6-bit indices starting from the
        // top.
        std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 0x3F]);
    }
    const std::size_t left = bytes.size() - i;
    // One leftover byte gives two characters and '=='; two give three characters and '='. For
    // example, "M" encodes to TQ==.
    if (left == 1) {
        std::uint32_t group = byte(i) << 16;
        out += {kAlphabet[group >> 18 & 0x3F], kAlphabet[group >> 12 & 0x3F], '=', '='};
    } else if (left == 2) {
        std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8;
        out +=
            {kAlphabet[group >> 18 & 0x3F], kAlphabet[group >> 12 & 0x3F], kAlphabet[group >> 6 & 0x3F], '='};
    }
    return out;
}

}  // namespace vexa
