// How long the main thread spends on one message of the page's bridge: a
// stranger's message (no token) and a request of our own page, of tens of
// thousands of keys up to the size limit. Prints the figures beside their
// targets (PASS or OVER); the exit status is 0 either way.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/bridge_message.h"

namespace {

using namespace vexa;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
const std::string kToken = "5f0c1a2b3c4d5e6f5f0c1a2b3c4d5e6f";

// A stranger is refused within a frame's part; a request of our own within two frames.
constexpr double kStrangerTargetMs = 5;
constexpr double kOwnTargetMs = 33;

std::string args_of_keys(std::size_t keys) {
    std::string args = "{";
    for (std::size_t i = 0; i < keys; ++i) args += fmt::format("{}\"key-{}\":{}", i ? "," : "", i, i);
    return args + "}";
}

std::string args_of_bytes(std::size_t bytes) { return "{\"pad\":\"" + std::string(bytes, 'x') + "\"}"; }

std::string message(const std::string& args, bool with_token) {
    std::string text = R"({"cmd":"app_info","args":)" + args;
    if (with_token) text += R"(,"token":")" + kToken + "\"";
    return text + "}";
}

double median_ms(const std::string& text) {
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) {
        auto started = Clock::now();
        auto read = read_bridge_message(text, kToken);
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (read.has_value() == (text.find(kToken) == std::string::npos))
            std::fputs("unexpected answer\n", stderr);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

}  // namespace

int main() {
    struct Case {
        const char* name;
        std::string args;
    };
    const Case cases[] = {
        {"40,000 keys", args_of_keys(40'000)},
        {"500,000 keys", args_of_keys(500'000)},
        {"one text of 15.9 MiB", args_of_bytes(kMaxBridgeMessageBytes - 200)},
    };
    std::printf("%-22s %10s %12s %14s %12s\n", "message", "bytes", "stranger", "our request", "");
    for (const auto& c : cases) {
        const std::string stranger = message(c.args, false);
        const std::string own = message(c.args, true);
        const double stranger_ms = median_ms(stranger);
        const double own_ms = median_ms(own);
        const bool pass = stranger_ms <= kStrangerTargetMs && own_ms <= kOwnTargetMs;
        std::printf("%-22s %10zu %9.2f ms %11.2f ms %12s\n", c.name, own.size(), stranger_ms, own_ms,
                    pass ? "PASS" : "OVER");
    }
    std::printf(
        "targets: a stranger %.0f ms, our request %.0f ms (medians of %d; the token is put last, "
        "where the stranger's whole message is looked through)\n",
        kStrangerTargetMs, kOwnTargetMs, kRuns);
    return 0;
}
