#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "infrastructure/http/proxy.h"
#include "infrastructure/install/archive_entry.h"
#include "infrastructure/install/tool_download.h"
#include "models/app_error.h"
#include "models/tool_records.h"

namespace vexa {

// A tool that comes as one file inside a published archive, with a SHA-256
// sums file beside it (ffmpeg, Deno).
struct ArchiveToolSource {
    std::string code_prefix;   // "ffmpeg", "deno": the prefix of every error code
    std::string label;         // the tool as the messages name it: "ffmpeg", "Deno"
    std::string process_name;  // "ffmpeg", "deno"
    DownloadErrorKind kind;
    std::string archive_url;
    std::string sums_url;
    std::string archive_name;  // the line of the sums file to use
    ArchiveEntryRule entry;
    std::string file_name;     // installed as <bin>/<file_name>
    std::string version_flag;  // "-version", "--version"
    std::chrono::milliseconds read_timeout = kArchiveReadTimeout;
};

// Fetches the sums file, then (only when it names a digest) the archive;
// checks the digest; writes the tool beside the old one under a temporary
// name, runs it with its version flag, then renames it into place. Every
// failure leaves the old tool as it was and no temporary file behind. The
// queue pause is the caller's. Blocking: call it on the blocking pool.
Result<ToolInstallResult> install_tool_from_archive(const ArchiveToolSource& source,
                                                    const ResolvedProxy& proxy,
                                                    const std::filesystem::path& bin_dir);

// The texts of a path as the page receives them (ill-formed UTF-8 replaced).
std::string path_text(const std::filesystem::path& path);

}  // namespace vexa
