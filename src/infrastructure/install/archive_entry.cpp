/*
 * Pulls one file out of an archive held in memory and writes it to a file descriptor.
 * extract_archive_entry opens a libarchive reader with only the rule's format, walks the headers
 * until an entry is a plain regular file whose name the rule accepts, and hands it to copy_entry,
 * which streams it out under the entry size bound. The scanned-bytes bound is checked at every
 * header, so a long run of skipped entries also stops. is_tool_entry_name is a ready-made name
 * test for such rules.
 */
#include "infrastructure/install/archive_entry.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "infrastructure/fs/write_all.h"
#include "models/text.h"

namespace vexa {
namespace {

struct ArchiveCloser {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string reader_text(archive* reader) {
    const char* text = archive_error_string(reader);
    return text ? text : "unknown archive error";
}

ArchivePtr open_reader(ArchiveFormat format) {
    ArchivePtr reader(archive_read_new());
    if (!reader) return reader;
    switch (format) {
        case ArchiveFormat::zip:
            // The seekable reader follows the central directory, the zip's own index.
            archive_read_support_format_zip_seekable(reader.get());
            break;
        case ArchiveFormat::tar_xz:
            archive_read_support_filter_xz(reader.get());
            archive_read_support_format_tar(reader.get());
            break;
    }
    return reader;
}

// A link target of either kind disqualifies an entry even when its type says regular file.
bool is_plain_file(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    return name && *name && archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry) &&
           !archive_entry_symlink(entry);
}

tl::expected<void, std::string> copy_entry(archive* reader, archive_entry* entry,
                                           const ArchiveEntryRule& rule, int out_fd) {
    auto too_large = [&] {
        return tl::unexpected(fmt::format("解压失败: 条目超过 {} 字节的上限", rule.max_entry_bytes));
    };
    // A declared size over the bound fails before any byte is read; entries without a declared
    // size are bounded by the running count below.
    if (archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > rule.max_entry_bytes)
        return too_large();

    char buffer[8192];
    std::uint64_t total = 0;
    while (true) {
        la_ssize_t got = archive_read_data(reader, buffer, sizeof buffer);
        if (got == 0) return {};
        if (got < 0) return tl::unexpected("解压失败: " + reader_text(reader));
        total += static_cast<std::uint64_t>(got);
        // The bound is checked before the write, so the descriptor never gets more than
        // max_entry_bytes: with a bound of 10000, a first 8192-byte piece is written and a second
        // fails with the total at 16384.
        if (total > rule.max_entry_bytes) return too_large();
        if (auto written = write_all(out_fd, std::string_view(buffer, static_cast<std::size_t>(got)));
            !written)
            return tl::unexpected("解压失败: " + written.error().message());
    }
}

}  // namespace

tl::expected<void, std::string> extract_archive_entry(std::string_view archive_bytes,
                                                      const ArchiveEntryRule& rule, int out_fd) {
    ArchivePtr reader = open_reader(rule.format);
    if (!reader) return tl::unexpected(std::string("读取压缩包失败: out of memory"));
    if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
        return tl::unexpected("读取压缩包失败: " + reader_text(reader.get()));

    bool first = true;
    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // Headers read with ARCHIVE_WARN are still used; only worse statuses fail.
        if (status < ARCHIVE_WARN) {
            // A stream that never yields a first header is no archive of this format.
            std::string prefix = first ? std::string("读取压缩包失败: ") : rule.entry_error_prefix;
            return tl::unexpected(prefix + reader_text(reader.get()));
        }
        first = false;
        if (static_cast<std::uint64_t>(archive_filter_bytes(reader.get(), 0)) > rule.max_scanned_bytes)
            return tl::unexpected(
                fmt::format("解压失败: 解压内容超过 {} 字节的上限", rule.max_scanned_bytes));
        if (!is_plain_file(entry) || !rule.matches(archive_entry_pathname(entry))) continue;
        return copy_entry(reader.get(), entry, rule, out_fd);
    }
    // Reached when the headers end with no match, including an archive with no entries at all.
    return tl::unexpected(fmt::format("压缩包内未找到 {}", rule.wanted));
}

bool is_tool_entry_name(std::string_view name, std::string_view tool) {
    std::string normal(name);
    for (char& c : normal) {
        if (c == '\\')
            c = '/';
        else
            c = ascii_lower(c);
    }
    std::string in_bin = fmt::format("bin/{}", tool);
    std::string_view view = normal;
    // Only the name is lowered, not the tool. For tool "deno", "pkg\BIN\deno" becomes
    // "pkg/bin/deno" and matches, while "xbin/deno" does not, since the character before "bin/"
    // must be a slash.
    return view == tool || view == in_bin ||
           (view.size() > in_bin.size() && view.ends_with(in_bin) &&
            view[view.size() - in_bin.size() - 1] == '/');
}

}  // namespace vexa
