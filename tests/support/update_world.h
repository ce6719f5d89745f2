/*
 * A gtest fixture with a windowless program, a scripted HTTPS update service started from
 * update_endpoint.py that answers from a script file, and a plain listener that only logs. The
 * constructor clears the proxy and channel variables, makes and trusts a local certificate, starts
 * both servers, then points VEXA_UPDATE_ENDPOINT at the HTTPS one. Each server logs one JSON line
 * per request, read back through logged_requests.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_app.h"
#include "infrastructure/process/run_and_capture.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/update/update_manager.h"
#include "local_certificate.h"
#include "local_server.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace vexa::test_support {

// The requests a scripted server logged, one JSON object each.
inline std::vector<nlohmann::json> logged_requests(const std::filesystem::path& log) {
    std::vector<nlohmann::json> requests;
    std::string text = read_file(log);
    std::size_t start = 0;
    // Only lines ending in a newline are parsed, so a last line still being written is left out; a
    // malformed complete line makes parse throw.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        requests.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    return requests;
}

// A running program without a window, a scripted HTTPS update service that it
// trusts, and a plain listener that only records what reaches it.
class UpdateWorld : public ::testing::Test {
  protected:
    UpdateWorld() {
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY",
                                 "http_proxy", "NO_PROXY", "no_proxy", "VEXA_UPDATE_CHANNEL"})
            env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        make_local_certificate(dir_ / "cert.pem", dir_ / "key.pem");
        env_.push_back(std::make_unique<ScopedEnv>("VEXA_TEST_CA_FILE", (dir_ / "cert.pem").string()));
        service_.emplace("update_endpoint.py",
                         std::vector<std::string>{
                             "--cert", (dir_ / "cert.pem").string(), "--key", (dir_ / "key.pem").string(),
                             "--script", script_path().string(), "--log", (dir_ / "service.log").string()});
        plain_.emplace("update_endpoint.py",
                       std::vector<std::string>{"--log", (dir_ / "plain.log").string()});
        // Set only after service_ has started, since endpoint() reads its origin.
        env_.push_back(std::make_unique<ScopedEnv>("VEXA_UPDATE_ENDPOINT", endpoint()));
        app_.set_app_data_dir(dir_ / "data");
        manager_ = std::make_shared<UpdateManager>();
        app_.state().set_manager(manager_);
    }

    std::string endpoint() const { return service_->origin("https"); }
    std::string plain_origin() const { return plain_->origin("http"); }
    std::filesystem::path script_path() const { return dir_ / "script.json"; }
    std::filesystem::path updates() const { return dir_ / "data" / "updates"; }
    void script(const nlohmann::json& answers) { write_file(script_path(), answers.dump()); }
    std::vector<nlohmann::json> service_requests() const { return logged_requests(dir_ / "service.log"); }
    std::vector<nlohmann::json> plain_requests() const { return logged_requests(dir_ / "plain.log"); }

    // Declared first so the folder exists for every later member and is removed last.
    TempDir dir_{"vexa-update"};
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::optional<LocalServer> service_;
    std::optional<LocalServer> plain_;
    Runtime runtime_;
    FakeApp app_{runtime_};
    std::shared_ptr<UpdateManager> manager_;
};

}  // namespace vexa::test_support
