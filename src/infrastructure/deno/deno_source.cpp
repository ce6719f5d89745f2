/*
 * Describes how the shared archive installer obtains Deno. It gives the release and checksum URLs,
 * the zip entry to extract with its byte limits, the installed file name and the flag used to
 * query the version.
 */
#include "infrastructure/deno/deno_source.h"

#include "infrastructure/install/release_hosts.h"

namespace vexa {

// The entry rule accepts any name that is_tool_entry_name accepts for "deno". Error codes and
// labels for this tool are built from code_prefix and label.
ArchiveToolSource deno_source() {
    return ArchiveToolSource{
        .code_prefix = "deno",
        .label = "Deno",
        .process_name = "deno",
        .kind = DownloadErrorKind::deno,
        .archive_url = deno_archive_url(),
        .sums_url = deno_sums_url(),
        .archive_name = std::string(kDenoArchiveName),
        .entry =
            ArchiveEntryRule{
                .format = ArchiveFormat::zip,
                .matches = [](std::string_view name) { return is_tool_entry_name(name, "deno"); },
                .wanted = "deno",
                .entry_error_prefix = "读取条目失败: ",
                .max_entry_bytes = kMaxExtractedToolBytes,
                .max_scanned_bytes = kMaxScannedArchiveBytes,
            },
        .file_name = "deno",
        .version_flag = "--version",
    };
}

}  // namespace vexa
