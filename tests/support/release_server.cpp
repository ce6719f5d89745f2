/*
 * Runs the release fixture server in a temporary folder and steers it through files there:
 * routes.json sets what it serves, and requests.log holds one JSON object per request. Its first
 * stdout line is a JSON object naming both ports and the CA file.
 */
#include "release_server.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "infrastructure/process/line_reader.h"

namespace vexa::test_support {
namespace {

ChildProcess start_server(const std::filesystem::path& work_dir) {
    ProcessLaunch launch;
    launch.program = "/usr/bin/python3";
    launch.args = {VEXA_RELEASE_SERVER_SCRIPT, "--work-dir", work_dir.string()};
    launch.stderr_mode = OutputMode::discard;
    auto child = spawn_process(launch);
    if (!child) throw std::runtime_error("release server did not start: " + child.error().message);
    return std::move(*child);
}

}  // namespace

// start_server receives dir_'s path, so dir_ has to be initialized before child_.
ReleaseServer::ReleaseServer() : dir_("vexa-release"), child_(start_server(dir_.path())) {
    LineReader reader(child_.take_stdout());
    auto line = reader.next_line();
    if (!line || !*line) throw std::runtime_error("release server ended before naming its ports");
    // parse and at() throw on malformed JSON or a missing key, so construction fails.
    auto info = nlohmann::json::parse(**line);
    https_port_ = info.at("https").get<int>();
    http_port_ = info.at("http").get<int>();
    ca_file_ = info.at("ca").get<std::string>();
}

std::string ReleaseServer::https(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + std::string(path);
}

std::string ReleaseServer::http(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + std::string(path);
}

void ReleaseServer::set_routes(const nlohmann::json& routes) const {
    // Written whole under another name first: the server may read at any moment.
    auto temp = dir_ / "routes.json.new";
    // The unnamed ofstream closes at the end of this statement, so the text is complete before
    // rename replaces routes.json in one step.
    std::ofstream(temp) << routes.dump();
    std::filesystem::rename(temp, dir_ / "routes.json");
}

std::vector<ReleaseServer::Request> ReleaseServer::requests() const {
    std::vector<Request> result;
    std::ifstream log(dir_ / "requests.log");
    std::string line;
    // With no log yet the stream fails to open and the list comes back empty.
    while (std::getline(log, line)) {
        auto entry = nlohmann::json::parse(line);
        result.push_back({entry.at("listener").get<std::string>(), entry.at("path").get<std::string>()});
    }
    return result;
}

std::vector<std::string> ReleaseServer::paths_requested(std::string_view listener) const {
    std::vector<std::string> paths;
    for (auto& request : requests())
        if (request.listener == listener) paths.push_back(request.path);
    return paths;
}

void ReleaseServer::clear_requests() const { std::filesystem::remove(dir_ / "requests.log"); }

ReleaseServer& fresh_release_server() {
    // One server lives for the whole test process, started on the first call; every call empties
    // its routes and its request log.
    static ReleaseServer server;
    server.set_routes(nlohmann::json::object());
    server.clear_requests();
    return server;
}

}  // namespace vexa::test_support
