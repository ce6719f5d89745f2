/*
 * Turns a failed run of the download engine into an AppError. The stderr text is lowered and
 * tested against an ordered table of phrase rules. The first rule that matches supplies the code
 * and message, and download_failed is the fallback. The detail holds the last non-blank stderr
 * lines, made valid UTF-8 and trimmed, then the exit code, cut to kErrorDetailChars characters.
 */
#include "infrastructure/engine/classify_error.h"

#include <fmt/format.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "models/text.h"

namespace vexa {
namespace {

// needs_all decides whether every phrase must appear or any one is enough. Phrases are lower case
// because they are compared with lowered text.
struct Rule {
    std::vector<std::string_view> phrases;
    bool needs_all;
    std::string_view code;
    std::string_view message;
};

// The first match wins, so order matters. Text containing both "http error 403" and "connection"
// is classed http_403, not network. The ffmpeg rule needs both "ffmpeg" and "not found".
const std::array<Rule, 12>& rules() {
    static const std::array<Rule, 12> table{{
        {{"unsupported url"}, false, "unsupported_url", "暂不支持这个链接，请确认站点是否被 yt-dlp 支持"},
        {{"private video", "video unavailable", "video is unavailable", "removed by the uploader"},
         false,
         "unavailable",
         "视频不可用、已删除或为私享视频"},
        {{"sign in to confirm", "not a bot", "login required"},
         false,
         "login_required",
         "站点要求登录或人机验证，请稍后重试"},
        {{"http error 403"}, false, "http_403", "站点拒绝访问（403），可能需要 Cookie 或更换网络"},
        {{"http error 404"}, false, "http_404", "链接打不开（404），请检查链接是否正确"},
        {{"http error 429", "too many requests"}, false, "rate_limited", "请求过于频繁（429），请稍后再试"},
        {{"http error 500", "http error 502", "http error 503", "http error 504"},
         false,
         "server_error",
         "站点或代理返回错误（5xx），请稍后重试或检查网络"},
        {{"permission denied", "access is denied", "errno 13"},
         false,
         "permission",
         "没有写入权限，请更换下载目录或检查磁盘权限"},
        {{"no space left", "disk full"}, false, "disk_full", "磁盘空间不足，请清理磁盘后重试"},
        {{"requested format is not available"},
         false,
         "format_unavailable",
         "所选画质不可用，请更换预设后重试"},
        {{"ffmpeg", "not found"}, true, "ffmpeg_missing", "未找到 ffmpeg，无法合并或转码"},
        {{"timed out", "connection"}, false, "network", "网络连接失败或超时，请检查网络与代理"},
    }};
    return table;
}

// Lower case for the phrase tests. The phrases are ASCII, and no other
// character lowers to ASCII except the Kelvin sign (to "k") and the dotted
// capital I (to "i" and a combining dot), which are mapped too.
std::string lower_for_matching(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The sign is three bytes long, so i skips two more here beyond the loop's own increment.
        if (text.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
            out.push_back('k');
            i += 2;
        } else if (text.substr(i, 2) == "\xC4\xB0") {  // LATIN CAPITAL LETTER I WITH DOT ABOVE
            // The two-byte letter becomes "i" plus a two-byte combining dot, so the "i" can still
            // match a phrase.
            out += "i\xCC\x87";
            i += 1;
        } else {
            out.push_back(ascii_lower(text[i]));
        }
    }
    return out;
}

// With needs_all, a missing phrase returns false, and reaching the end means all were found.
// Otherwise the first phrase found returns true, and reaching the end means none were.
bool matches(const Rule& rule, const std::string& lowered) {
    for (auto phrase : rule.phrases) {
        bool found = lowered.find(phrase) != std::string::npos;
        if (rule.needs_all && !found) return false;
        if (!rule.needs_all && found) return true;
    }
    return rule.needs_all;
}

// Counts characters by skipping UTF-8 continuation bytes, then cuts at the lead byte of the
// character after max_chars, so no character is split. With max 2, "aéb" keeps "aé", which is
// three bytes.
std::string cut_to_chars(std::string text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == max_chars) {
            text.resize(i);
            break;
        }
        ++chars;
    }
    return text;
}

std::string error_detail(std::string_view stderr_text, std::int32_t exit_code) {
    std::deque<std::string> kept;
    std::size_t end = stderr_text.size();
    // Walk backwards, line by line, until enough non-blank lines are kept.
    while (end > 0 && kept.size() < kErrorDetailLines) {
        // Searching back from end-1 finds the newline before the current line. A trailing newline
        // yields an empty line that is dropped. So "a\nb\n" keeps "a" and "b" when the line limit
        // allows two.
        std::size_t start = stderr_text.rfind('\n', end - 1);
        std::size_t line_start = start == std::string_view::npos ? 0 : start + 1;
        std::string_view line = stderr_text.substr(line_start, end - line_start);
        // Drops the carriage return of a CRLF line ending before trimming.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string trimmed = trim_unicode_space(replace_invalid_utf8(line));
        if (!trimmed.empty()) kept.push_front(std::move(trimmed));
        if (start == std::string_view::npos) break;
        end = start;
    }
    std::string detail;
    for (const auto& line : kept) {
        detail += line;
        detail += '\n';
    }
    // The exit code comes last, so when the detail is longer than kErrorDetailChars, the exit code
    // is the part cut first.
    detail += fmt::format("退出码：{}", exit_code);
    return cut_to_chars(std::move(detail), kErrorDetailChars);
}

}  // namespace

AppError classify_engine_error(std::string_view stderr_text, std::int32_t exit_code) {
    // stderr is lowered once, and every rule searches the same copy. The detail is built from the
    // original text, so its case is kept.
    std::string lowered = lower_for_matching(stderr_text);
    AppError error = new_app_error("download_failed", "下载失败");
    for (const auto& rule : rules()) {
        if (matches(rule, lowered)) {
            error = new_app_error(std::string(rule.code), std::string(rule.message));
            break;
        }
    }
    return with_detail(std::move(error), error_detail(stderr_text, exit_code));
}

}  // namespace vexa
