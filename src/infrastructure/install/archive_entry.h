#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace vexa {

// The one archive format an installer reads; the reader enables only it (no
// "raw" reading of an unknown stream as a single file).
enum class ArchiveFormat {
    zip,
    tar_xz,
};

// What one installer takes out of its archive.
struct ArchiveEntryRule {
    ArchiveFormat format;
    // Tested against the stored name of regular-file entries only.
    std::function<bool(std::string_view name)> matches;
    // The name shown when nothing matches ("压缩包内未找到 {}").
    std::string wanted;
    // Prefix of a failure while reading an entry's header.
    std::string entry_error_prefix;
    // Bounds against decompression bombs: the entry written, and everything
    // decompressed while looking for it.
    std::uint64_t max_entry_bytes;
    std::uint64_t max_scanned_bytes;
};

// Writes the content of the first matching entry to `out_fd`. Symbolic links,
// hard links, devices, folders and entries without a name are passed over.
// Error texts: "读取压缩包失败: {}", the rule's prefix with the reader's text,
// "解压失败: {}" for a bad entry body, a write failure or a size bound, and
// "压缩包内未找到 {}".
tl::expected<void, std::string> extract_archive_entry(std::string_view archive, const ArchiveEntryRule& rule,
                                                      int out_fd);

// Name rules: backslashes read as slashes and ASCII letters compared in lower
// case; the tool itself, "bin/<tool>" or anything ending in "/bin/<tool>".
bool is_tool_entry_name(std::string_view name, std::string_view tool);

}  // namespace vexa
