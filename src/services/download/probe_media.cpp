#include "services/download/probe_media.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "infrastructure/engine/classify_error.h"
#include "infrastructure/engine/engine_features.h"
#include "infrastructure/engine/engine_proxy.h"
#include "infrastructure/engine/private_cookie_file.h"
#include "infrastructure/engine/private_temp_dir.h"
#include "infrastructure/engine/probe_result_from_json.h"
#include "infrastructure/http/proxy.h"
#include "infrastructure/process/process_error.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/find_tools.h"
#include "infrastructure/tools/locate_engine.h"
#include "models/json_reader.h"
#include "models/text.h"
#include "services/download/cookie_copy.h"
#include "services/download/link_text.h"
#include "services/settings/load_settings.h"

namespace vexa {
namespace {

AppError spawn_failed(std::optional<std::string> detail) {
    auto error = new_app_error("spawn_failed", "无法启动 yt-dlp");
    return detail ? with_detail(std::move(error), std::move(*detail)) : error;
}

AppError parse_failed(std::string detail) {
    return with_detail(new_app_error("probe_parse_failed", "无法解析 yt-dlp 返回的元数据"),
                       std::move(detail));
}

// The shell's convention: a child killed by signal N reads as exit code 128 + N.
std::int32_t exit_code_of(const ExitStatus& status) {
    if (status.code) return *status.code;
    return 128 + status.signal.value_or(0);
}

}  // namespace

std::vector<std::string> build_probe_args(const Settings& settings, const EngineRunContext& run,
                                          const ToolStatus& js_runtime, std::string_view link) {
    std::vector<std::string> args{"--no-config",     "--encoding",         "utf-8",          "--no-warnings",
                                  "--flat-playlist", "--dump-single-json", "--skip-download"};
    append_common_args(args, settings, run, false);
    if (run.features.js_runtimes && js_runtime.available && js_runtime.name != "none") {
        args.emplace_back("--js-runtimes");
        args.push_back(js_runtime.name);
    }
    args.emplace_back("--");
    args.emplace_back(link);
    return args;
}

Result<ProbeResult> probe_outcome(const Result<CapturedOutput>& run, std::string_view link,
                                  const ProbeLimits& limits) {
    if (!run) {
        const AppError& error = run.error();
        if (error.code == kProcessTimeout)
            return fail(new_app_error("probe_timeout", "解析超时，请检查网络或代理"));
        // yt-dlp was found, but its start (its file or its interpreter) gave no answer.
        if (error.code == kStartUnanswered)
            return fail(engine_unanswered_failure(error.detail.value_or("yt-dlp")));
        return fail(spawn_failed(error.detail));
    }
    // A cut document would read as a different one: refuse it whole.
    if (run->stdout_cut || run->stderr_cut)
        return fail(parse_failed(fmt::format("yt-dlp 的输出超过 {} 字节", limits.max_output_bytes)));
    if (!run->status.success())
        return fail(
            classify_engine_error(replace_invalid_utf8(run->stderr_bytes), exit_code_of(run->status)));

    auto document = parse_json(run->stdout_bytes);
    if (!document) return fail(parse_failed(document.error()));
    auto result = probe_result_from_json(*document, link);
    if (!result) return fail(new_app_error("probe_parse_failed", "元数据缺少标题等必要字段"));
    return std::move(*result);
}

namespace {

// Everything after the settings, the cookie copy and the tool lookups: the
// child process and its outcome. Blocking.
Result<ProbeResult> probe_with(const Settings& settings, const FoundEngine& tools,
                               const std::optional<std::filesystem::path>& cookies_copy,
                               const std::string& link, const ProbeLimits& limits) {
    const EngineStatus& engine = tools.engine;
    const ToolStatus& js_runtime = tools.js_runtime;
    if (engine.unanswered)
        return fail(engine_unanswered_failure(engine.error.value_or(engine.path.value_or("yt-dlp"))));
    if (!engine.available)
        return fail(with_detail(new_app_error("engine_missing", "未找到 yt-dlp"),
                                engine.error.value_or("请把 yt-dlp 放到项目根目录")));
    if (!engine.path) return fail(new_app_error("engine_missing", "未找到 yt-dlp"));

    EngineRunContext run;
    run.features = engine_features(engine.version);
    // A manual proxy travels in a private file, never on the command line.
    auto private_dir = PrivateTempDir::create("vexa-probe", "spawn_failed", "无法启动 yt-dlp");
    if (!private_dir) return fail(private_dir.error());
    auto proxy = engine_proxy_args(resolve_proxy(settings), run.features, private_dir->path());
    if (!proxy) return fail(new_app_error("invalid_proxy", proxy.error()));
    run.proxy_args = proxy->args();
    run.cookies_copy = cookies_copy;

    ProcessLaunch launch;
    launch.program = *engine.path;
    launch.args = build_probe_args(settings, run, js_runtime, link);
    launch.die_with_parent = true;
    launch.environment_changes = proxy->environment();
    return probe_outcome(run_and_capture(launch, limits.time_limit, limits.max_output_bytes), link, limits);
}

}  // namespace

asio::awaitable<Result<ProbeResult>> run_probe(Runtime& runtime, DbPool db, ToolEnvironment tools,
                                               std::string link, ProbeLimits limits, AsyncSlots* turns) {
    auto normalized = normalize_link(link);
    if (!normalized) co_return fail(std::move(normalized.error()));
    std::string trimmed = std::move(*normalized);

    // A settings table that cannot be read is no reason to stop: the defaults serve.
    auto read = co_await read_settings(db);
    Settings settings = read ? std::move(*read) : default_settings();

    // The user's file may sit on a mount that does not answer: its copy is
    // given up after the path limit, and holds no turn meanwhile.
    std::optional<PrivateCookieFile> cookies;
    if (!settings.cookies_from_browser && settings.cookies_file) {
        // Named, not a temporary of the co_await: g++ 12 destroys those twice.
        std::string source = *settings.cookies_file;
        auto copy = co_await copy_cookie_file_within(runtime, std::move(source));
        if (!copy) co_return fail(std::move(copy.error()));
        cookies.emplace(std::move(*copy));
    }
    std::optional<std::filesystem::path> cookies_copy;
    if (cookies) cookies_copy = cookies->path();
    std::optional<AsyncSlots::Slot> turn;
    if (turns) turn.emplace(co_await turns->acquire());

    // Version probes and yt-dlp itself wait for child processes: they run on
    // the blocking pool while this task waits without holding a thread. The
    // version probes run side by side.
    const auto blocking = runtime.blocking(BlockingKind::probe);
    FoundEngine found = co_await find_engine_and_runtime(blocking, std::move(tools));
    auto probe = [settings = std::move(settings), tools = std::move(found), cookies_copy,
                  trimmed = std::move(trimmed),
                  limits] { return probe_with(settings, tools, cookies_copy, trimmed, limits); };
    co_return co_await run_blocking(blocking, std::move(probe));
}

}  // namespace vexa
