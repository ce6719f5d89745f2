#include "services/env/environment_report.h"

#include "infrastructure/tools/detect_js_runtime.h"
#include "infrastructure/tools/locate_engine.h"
#include "infrastructure/tools/probe_ffmpeg.h"

namespace vexa {

EnvReport build_environment_report(const std::optional<std::string>& ffmpeg_path) {
    EnvReport report;
    report.engine = locate_engine();
    report.ffmpeg = probe_ffmpeg(ffmpeg_path);
    report.js_runtime = detect_js_runtime();
    report.platform = kPlatform;
    return report;
}

nlohmann::ordered_json to_json(const EnvReport& report) {
    nlohmann::ordered_json json;
    json["engine"] = to_json(report.engine);
    json["ffmpeg"] = to_json(report.ffmpeg);
    json["jsRuntime"] = to_json(report.js_runtime);
    json["platform"] = report.platform;
    return json;
}

}  // namespace vexa
