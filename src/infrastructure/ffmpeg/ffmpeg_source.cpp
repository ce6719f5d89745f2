/*
 * Describes where to fetch ffmpeg and how to unpack it: the archive, its sums list and its name
 * come from the release host helpers, and the tar.xz entry taken is the one is_tool_entry_name
 * accepts as ffmpeg, within the extracted and scanned size limits.
 */
#include "infrastructure/ffmpeg/ffmpeg_source.h"

#include "infrastructure/install/release_hosts.h"

namespace vexa {

ArchiveToolSource ffmpeg_source() {
    return ArchiveToolSource{
        .code_prefix = "ffmpeg",
        .label = "ffmpeg",
        .process_name = "ffmpeg",
        .kind = DownloadErrorKind::ffmpeg,
        .archive_url = ffmpeg_archive_url(),
        .sums_url = ffmpeg_sums_url(),
        .archive_name = ffmpeg_archive_name(),
        .entry =
            ArchiveEntryRule{
                .format = ArchiveFormat::tar_xz,
                .matches = [](std::string_view name) { return is_tool_entry_name(name, "ffmpeg"); },
                .wanted = "bin/ffmpeg",
                .entry_error_prefix = "解压失败: ",
                .max_entry_bytes = kMaxExtractedToolBytes,
                .max_scanned_bytes = kMaxScannedArchiveBytes,
            },
        .file_name = "ffmpeg",
        .version_flag = "-version",
    };
}

}  // namespace vexa
