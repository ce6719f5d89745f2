/*
 * Validates and normalises a settings record before it is stored. normalize_settings first refuses
 * a NUL in any text. It then trims each text, checks byte lengths against the settings_rules
 * limits, and checks fixed choices and numeric ranges. It answers the first failure in field
 * order. validate_proxy_url checks the scheme and the shape of the host, then runs the HTTP
 * client's own parser. Blank optional texts become absent.
 */
#include "services/settings/validate_settings.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

#include "infrastructure/http/proxy.h"
#include "models/text.h"
#include "services/settings/download_dir.h"
#include "services/settings/settings_rules.h"

namespace vexa {
namespace {

constexpr std::array<std::string_view, 6> kProxySchemes{"http",    "https",  "socks4",
                                                        "socks4a", "socks5", "socks5h"};

AppError invalid(const char* code, std::string message) { return new_app_error(code, std::move(message)); }

// Steps through the text one UTF-8 sequence at a time, sized from its lead byte: below 0xC0 one
// byte, from 0xC0 two, from 0xE0 three, from 0xF0 four.
bool has_unicode_space(std::string_view text) {
    // Trimming a text made of one character tells whether it is white space.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        // A truncated sequence at the end is cut to what remains: a 0xE0 lead with one byte left
        // takes length 1, so substr never runs past the text.
        length = std::min(length, text.size() - i);
        if (trim_unicode_space(text.substr(i, length)).empty()) return true;
        i += length;
    }
    return false;
}

// Invalid UTF-8 is returned untrimmed, so trim_unicode_space is only called on valid text.
std::string trimmed(const std::string& text) { return is_valid_utf8(text) ? trim_unicode_space(text) : text; }

// An absent text reads as empty, which passes both the NUL check and the length check.
std::string_view text_of(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : "";
}

// A path or a yt-dlp argument would be cut at a NUL, so no setting may hold one.
Result<void> refuse_nul(const Settings& s) {
    struct Rule {
        std::string_view text;
        const char* code;
        const char* message;
        bool is_path;
    };
    // Checked on the texts as given, before any trimming. The first field in this order that holds
    // a NUL decides the error.
    const Rule rules[] = {
        {s.download_dir, "invalid_download_dir", "下载目录不可用", true},
        {s.output_template, "invalid_output_template", "输出模板不能包含空字符", false},
        {text_of(s.ffmpeg_path), "invalid_ffmpeg_path", "ffmpeg 路径不可用", true},
        {text_of(s.proxy), "invalid_proxy", "代理地址不能包含空字符", false},
        {text_of(s.cookies_from_browser), "invalid_cookies_from_browser", "浏览器 Cookie 来源不能包含空字符",
         false},
        {text_of(s.cookies_file), "invalid_cookies_file", "Cookie 文件路径不可用", true},
        {text_of(s.rate_limit), "invalid_rate_limit", "限速不能包含空字符", false},
        {text_of(s.impersonate), "invalid_impersonate", "伪装目标不能包含空字符", false},
        {text_of(s.new_download_shortcut), "invalid_shortcut", "快捷键不能包含空字符", false},
    };
    for (const Rule& rule : rules) {
        if (!has_nul(rule.text)) continue;
        AppError error = invalid(rule.code, rule.message);
        // Path fields carry kNulInPathDetail as their detail; the others get a message only.
        return fail(rule.is_path ? with_detail(std::move(error), std::string(kNulInPathDetail))
                                 : std::move(error));
    }
    return {};
}

// A trimmed text longer than its limit: "<what>过长，最多 N 字节", no detail.
Result<void> refuse_longer(std::string_view text, std::size_t limit, const char* code,
                           std::string_view what) {
    // Counts bytes, not characters: a 64-byte limit holds 21 three-byte CJK characters.
    if (text.size() <= limit) return {};
    return fail(invalid(code, fmt::format("{}过长，最多 {} 字节", what, limit)));
}

}  // namespace

Result<void> validate_proxy_url(std::string_view url) {
    auto separator = url.find("://");
    if (separator == std::string_view::npos)
        return fail(invalid("invalid_proxy", fmt::format("代理地址需要带协议前缀，例如 {}", kProxyExample)));
    std::string scheme = ascii_lower(url.substr(0, separator));
    bool known = false;
    for (std::string_view allowed : kProxySchemes) known = known || scheme == allowed;
    if (!known)
        return fail(
            invalid("invalid_proxy", fmt::format("代理协议只支持 {}", fmt::join(kProxySchemes, " / "))));
    std::string_view rest = url.substr(separator + 3);
    // The last '@' splits off the credentials, so an '@' inside a password still leaves the host
    // after it.
    auto at = rest.rfind('@');
    std::string_view host = at == std::string_view::npos ? rest : rest.substr(at + 1);
    if (host.empty() || host.front() == '/' || host.front() == ':' || has_unicode_space(host))
        return fail(invalid("invalid_proxy", fmt::format("代理地址缺少主机或端口，例如 {}", kProxyExample)));
    // What passes must also be what the HTTP client can use.
    auto parsed = parse_proxy_address(url);
    // The parser's own reason is added to the message.
    if (!parsed) return fail(invalid("invalid_proxy", fmt::format("代理地址不合法: {}", parsed.error())));
    return {};
}

Result<Settings> normalize_settings(Settings s) {
    if (auto clean = refuse_nul(s); !clean) return fail(clean.error());
    s.download_dir = trimmed(s.download_dir);
    // Emptiness is judged after trimming, so a folder made only of spaces is refused as not
    // chosen.
    if (s.download_dir.empty()) return fail(invalid("invalid_download_dir", "请选择下载目录"));
    if (auto fits =
            refuse_longer(s.download_dir, kMaxPathSettingBytes, "invalid_download_dir", "下载目录路径");
        !fits)
        return fail(fits.error());
    if (has_lost_bytes(s.download_dir))
        return fail(invalid("invalid_download_dir", std::string(kNotUtf8FolderMessage)));
    // yt-dlp expands "~" itself, the folder check would not: store the folder it means.
    if (s.download_dir == "~" || s.download_dir.rfind("~/", 0) == 0)
        s.download_dir = expand_download_dir(s.download_dir).value_or(s.download_dir);

    // The template is stored trimmed. The length check comes before the %(ext)s check, so an
    // overlong template reports its length.
    s.output_template = trimmed(s.output_template);
    if (s.output_template.empty()) return fail(invalid("invalid_output_template", "输出模板不能为空"));
    if (auto fits =
            refuse_longer(s.output_template, kMaxOutputTemplateBytes, "invalid_output_template", "输出模板");
        !fits)
        return fail(fits.error());
    if (!has_extension_placeholder(s.output_template))
        return fail(invalid("invalid_output_template", "输出模板必须包含 %(ext)s，否则无法确定文件扩展名"));

    // Fixed choices are compared as given, with no trimming.
    if (!is_one_of(s.default_preset, kPresetChoices))
        return fail(invalid("invalid_preset", "默认画质预设不在支持范围内"));
    if (s.concurrency < kMinConcurrency || s.concurrency > kMaxConcurrency)
        return fail(invalid("invalid_concurrency",
                            fmt::format("并发数必须在 {}–{} 之间", kMinConcurrency, kMaxConcurrency)));
    if (!is_one_of(s.theme, kThemeChoices)) return fail(invalid("invalid_theme", "不支持的主题选项"));

    // The path is trimmed and absent when blank. Only its length is checked here; check_settings
    // runs it later.
    s.ffmpeg_path = normalize_optional_text(s.ffmpeg_path);
    if (auto fits =
            refuse_longer(text_of(s.ffmpeg_path), kMaxPathSettingBytes, "invalid_ffmpeg_path", "ffmpeg 路径");
        !fits)
        return fail(fits.error());

    // The mode is checked before the proxy text it may depend on.
    if (!is_one_of(s.proxy_mode, kProxyModeChoices))
        return fail(invalid("invalid_proxy_mode", "代理模式只能是直连、跟随系统或手动"));
    s.proxy = normalize_optional_text(s.proxy);
    if (auto fits = refuse_longer(text_of(s.proxy), kMaxProxyBytes, "invalid_proxy", "代理地址"); !fits)
        return fail(fits.error());
    // A proxy is validated whatever the mode, including none and system.
    if (s.proxy) {
        auto valid = validate_proxy_url(*s.proxy);
        if (!valid) return fail(valid.error());
    }
    // Judged after normalising, so manual mode with a blank proxy is refused.
    if (s.proxy_mode == "manual" && !s.proxy)
        return fail(invalid("invalid_proxy", "手动代理模式下必须填写代理地址"));

    s.cookies_from_browser = normalize_optional_text(s.cookies_from_browser);
    s.cookies_file = normalize_optional_text(s.cookies_file);
    s.rate_limit = normalize_optional_text(s.rate_limit);
    s.impersonate = normalize_optional_text(s.impersonate);
    const struct {
        std::string_view text;
        std::size_t limit;
        const char* code;
        std::string_view what;
    } optional_texts[] = {
        {text_of(s.cookies_from_browser), kMaxCookiesFromBrowserBytes, "invalid_cookies_from_browser",
         "浏览器 Cookie 来源"},
        {text_of(s.cookies_file), kMaxPathSettingBytes, "invalid_cookies_file", "Cookie 文件路径"},
        {text_of(s.rate_limit), kMaxRateLimitBytes, "invalid_rate_limit", "限速设置"},
        {text_of(s.impersonate), kMaxImpersonateBytes, "invalid_impersonate", "伪装目标"},
    };
    // The four optional texts share one length loop; the first one that is too long decides the
    // error.
    for (const auto& field : optional_texts)
        if (auto fits = refuse_longer(field.text, field.limit, field.code, field.what); !fits)
            return fail(fits.error());

    if (s.concurrent_fragments < kMinConcurrentFragments || s.concurrent_fragments > kMaxConcurrentFragments)
        return fail(invalid(
            "invalid_concurrent_fragments",
            fmt::format("分片并发数必须在 {}–{} 之间", kMinConcurrentFragments, kMaxConcurrentFragments)));
    if (!is_one_of(s.engine_channel, kEngineChannelChoices))
        return fail(invalid("invalid_engine_channel", "引擎更新渠道只能是 stable 或 nightly"));

    // The shortcut is only trimmed and length-limited here. Whether it can be registered is
    // learned when save_settings registers it.
    s.new_download_shortcut = normalize_optional_text(s.new_download_shortcut);
    // "Ctrl+Alt+N" is 10 bytes, well under the 64-byte limit.
    if (s.new_download_shortcut && s.new_download_shortcut->size() > kMaxShortcutBytes)
        return fail(invalid("invalid_shortcut", "快捷键过长，请使用类似 Ctrl+Alt+N 的写法"));
    return s;
}

}  // namespace vexa
