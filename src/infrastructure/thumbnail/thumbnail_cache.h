#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// The cache file of one image address: SipHash-1-3 (keys 0) of the address's
// bytes and a 0xFF byte, as 16 lowercase hex digits, plus ".cache". The name
// is all hex, so it cannot leave `cache_dir`.
std::filesystem::path thumbnail_cache_path(const std::filesystem::path& cache_dir, std::string_view address);

// The 64-bit hash behind the file name.
std::uint64_t thumbnail_address_hash(std::string_view address);

// What a cache file holds.
enum class CacheLookup {
    hit,      // a data URL of an image
    invalid,  // readable UTF-8 that is not one: delete it and fetch again
    missing,  // absent, unreadable or not UTF-8: fetch again, leave the file alone
};

struct CachedThumbnail {
    CacheLookup state = CacheLookup::missing;
    std::string data_url;  // set on a hit
};

// Files larger than this are not read: no entry the program writes comes close.
inline constexpr std::uintmax_t kMaxCacheFileBytes = 16 * 1024 * 1024;

CachedThumbnail read_cached_thumbnail(const std::filesystem::path& file);

// Deletes an invalid entry; failures are ignored.
void remove_cached_thumbnail(const std::filesystem::path& file) noexcept;

// Creates the cache folder (0700) and writes the entry through a temporary
// file in the same folder, renamed over the old one, so a reader never sees
// half an entry. False when any step fails; nothing half-written is left.
bool write_cached_thumbnail(const std::filesystem::path& file, std::string_view data_url);

// RFC 4648 base64 with padding and no line breaks.
std::string encode_base64(std::string_view bytes);

}  // namespace vexa
