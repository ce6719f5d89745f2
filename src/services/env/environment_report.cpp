/*
 * Looks the tools up and puts their statuses, with the fixed platform name, into a report, which
 * to_json turns into the JSON the page reads.
 */
#include "services/env/environment_report.h"

#include "infrastructure/tools/find_tools.h"

namespace vexa {

asio::awaitable<EnvReport> build_environment_report(BlockingExecutor blocking, ToolEnvironment environment,
                                                    std::optional<std::string> ffmpeg_path) {
    FoundTools tools = co_await find_tools(blocking, std::move(ffmpeg_path), std::move(environment));
    co_return EnvReport{std::move(tools.engine), std::move(tools.ffmpeg), std::move(tools.js_runtime),
                        kPlatform};
}

// ordered_json keeps the keys in the order they are set here: engine, ffmpeg, jsRuntime, platform.
nlohmann::ordered_json to_json(const EnvReport& report) {
    nlohmann::ordered_json json;
    json["engine"] = to_json(report.engine);
    json["ffmpeg"] = to_json(report.ffmpeg);
    json["jsRuntime"] = to_json(report.js_runtime);
    json["platform"] = report.platform;
    return json;
}

}  // namespace vexa
