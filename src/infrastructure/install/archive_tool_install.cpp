/*
 * Installs one tool from a checksummed archive in a fixed order: proxy-aware client, sums file,
 * archive, digest check, bin folder, staged extraction, version run, and only then the rename over
 * the old file. Each step returns at its first failure with an error code built from the source's
 * prefix, so nothing after it runs, and the staged file keeps the old tool in place until the last
 * step. path_text gives the result path as text the page can take.
 */
#include "infrastructure/install/archive_tool_install.h"

#include <fmt/format.h>

#include "infrastructure/install/staged_tool_file.h"
#include "infrastructure/install/sums_file.h"
#include "models/text.h"

namespace vexa {
namespace {

// The code is the prefix and suffix joined by an underscore, so prefix "ffmpeg" and suffix "write"
// give "ffmpeg_write".
AppError tool_error(const ArchiveToolSource& source, std::string_view suffix, std::string message) {
    return new_app_error(fmt::format("{}_{}", source.code_prefix, suffix), std::move(message));
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return replace_invalid_utf8(path.native()); }

Result<ToolInstallResult> install_tool_from_archive(const ArchiveToolSource& source,
                                                    const ResolvedProxy& proxy,
                                                    const std::filesystem::path& bin_dir) {
    auto config = apply_proxy_to_client(
        proxy, install_client_config(std::chrono::milliseconds(0), source.read_timeout));
    if (!config)
        return fail(
            with_detail(tool_error(source, "proxy", "代理地址不合法，请检查网络设置"), config.error()));
    HttpClient client(std::move(*config));

    // The sums file comes first, so the archive is only downloaded once a digest for archive_name
    // is known.
    auto sums = http_get_bytes(client, source.sums_url, source.kind, source.archive_name, kMaxSumsBytes);
    if (!sums) return fail(sums.error());
    auto expected = find_single_file_digest(*sums, source.archive_name);
    if (!expected)
        return fail(
            tool_error(source, "checksum_missing",
                       fmt::format("下载源没有提供 {} 压缩包的 SHA-256 校验值，已中止安装", source.label)));

    auto archive =
        http_get_bytes(client, source.archive_url, source.kind, source.archive_name, kMaxArchiveBytes);
    if (!archive) return fail(archive.error());
    // The digest is checked against the bytes in memory before anything is written to disk.
    if (auto mismatch = digest_mismatch(*expected, *archive))
        return fail(with_detail(tool_error(source, "checksum_mismatch",
                                           fmt::format("下载的 {} 压缩包校验失败，已中止安装", source.label)),
                                *mismatch));

    std::error_code dir_error;
    std::filesystem::create_directories(bin_dir, dir_error);
    if (dir_error)
        return fail(with_detail(
            tool_error(source, "write", fmt::format("创建 {} 安装目录失败，请检查目录权限", source.label)),
            dir_error.message()));

    auto unpack_failed = [&](std::string detail) {
        return fail(with_detail(
            tool_error(source, "unpack_failed", fmt::format("解压 {} 失败，压缩包可能不完整", source.label)),
            std::move(detail)));
    };
    auto staged = StagedToolFile::create(bin_dir, source.file_name);
    if (!staged) return unpack_failed(fmt::format("创建临时文件失败: {}", staged.error()));
    // The entry is written through the staged file's descriptor, not to the target name.
    if (auto extracted = extract_archive_entry(*archive, source.entry, staged->fd()); !extracted)
        return unpack_failed(extracted.error());
    if (auto finished = staged->finish(); !finished)
        return unpack_failed(fmt::format("解压失败: {}", finished.error()));

    auto answer = staged->query_version(source.version_flag);
    // Two failures are told apart: a start that got no answer carries its detail, while a run that
    // gave no version has only the fixed message.
    if (answer.start_unanswered)
        return fail(with_detail(tool_error(source, "verify_failed",
                                           fmt::format("下载的 {} 没有及时响应 {}，请稍后重试", source.label,
                                                       source.version_flag)),
                                std::move(*answer.start_unanswered)));
    auto& version = answer.version;
    if (!version)
        return fail(tool_error(source, "verify_failed",
                               fmt::format("下载的 {} 无法执行 {}，可能被安全软件拦截或不完整", source.label,
                                           source.version_flag)));
    // The rename is the last step, so any earlier return leaves the old tool untouched.
    if (auto replaced = staged->replace_target(); !replaced)
        return fail(
            with_detail(tool_error(source, "write",
                                   fmt::format("写入 {} 失败，请检查目录权限，或先关闭仍在运行的 {} 进程",
                                               source.label, source.process_name)),
                        replaced.error()));

    return ToolInstallResult{.path = path_text(bin_dir / source.file_name), .version = std::move(*version)};
}

}  // namespace vexa
