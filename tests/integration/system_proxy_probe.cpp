// Prints what this process makes of the system proxy, for the system proxy
// tests: GSettings' keyfile backend reads its file once per process, so each
// desktop state is looked at by a fresh process.
//   line 1: the answer of detect_system_proxy as the page gets it
//   line 2: the full address the routes use (empty: none)
//   line 3: its exceptions
//   line 4 (with a URL argument): the status of a GET in System mode, or the error
#include <iostream>

#include "commands/settings_commands.h"
#include "infrastructure/http/http_client.h"
#include "infrastructure/http/proxy.h"
#include "infrastructure/http/system_proxy.h"
#include "support/fake_app.h"

int main(int argc, char** argv) {
    using namespace vexa;
    Runtime runtime(1);
    test_support::FakeApp app(runtime);
    auto shown = detect_system_proxy_command(app, nlohmann::ordered_json::object());
    std::cout << (shown ? shown->dump() : std::string("rejected")) << "\n";
    auto proxy = detect_system_proxy();
    std::cout << (proxy ? proxy->url : "") << "\n" << (proxy ? proxy->no_proxy : "") << "\n";
    if (argc > 1) {
        auto config = apply_proxy_to_client(ResolvedProxy::system(), HttpClientConfig{});
        if (!config) {
            std::cout << config.error() << "\n";
            return 0;
        }
        auto answer = HttpClient(*config).get(HttpRequest(argv[1]), 4096);
        std::cout << (answer ? std::to_string(answer->status) : answer.error().message) << "\n";
    }
    return 0;
}
