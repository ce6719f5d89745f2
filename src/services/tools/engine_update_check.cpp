#include "services/tools/engine_update_check.h"

#include <fmt/format.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "infrastructure/engine/engine_release_check.h"
#include "infrastructure/log/log.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/locate_engine.h"
#include "services/app/app_handle.h"
#include "services/settings/load_settings.h"
#include "services/tools/app_tools.h"

namespace vexa {
namespace {

// The engine lookup runs version commands, the check waits on the network:
// both stay off the runtime's workers.
asio::awaitable<EngineUpdateStatus> check_on_blocking_pool(AppHandle& app, EngineChannel channel,
                                                           ResolvedProxy proxy) {
    auto check = [channel, proxy = std::move(proxy), tools = tool_environment(app)] {
        EngineStatus engine = locate_engine(tools);
        EngineUpdateStatus status = fetch_latest_engine_release(engine.version, proxy, channel);
        // Without the version in use no update can be told: say which yt-dlp did not answer.
        if (engine.unanswered && engine.error)
            status.error = status.error ? fmt::format("{}；{}", *engine.error, *status.error) : *engine.error;
        return status;
    };
    co_return co_await run_blocking(app.runtime().blocking(BlockingKind::host), std::move(check));
}

}  // namespace

asio::awaitable<EngineUpdateStatus> check_engine_update(AppHandle& app, DbPool db) {
    Settings settings = co_await load_settings(db);
    EngineChannel channel = engine_channel_from_setting(settings.engine_channel);
    ResolvedProxy proxy = resolve_proxy(settings);
    co_return co_await check_on_blocking_pool(app, channel, std::move(proxy));
}

asio::awaitable<void> startup_engine_check(AppHandle& app, std::string engine_channel, ResolvedProxy proxy,
                                           std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    EngineChannel channel = engine_channel_from_setting(engine_channel);
    EngineUpdateStatus status = co_await check_on_blocking_pool(app, channel, std::move(proxy));
    if (status.update_available)
        log_line("engine", fmt::format("engine update available: {} -> {}", status.current.value_or("?"),
                                       status.latest.value_or("?")));
    // A page that listens only later asks for it (last_engine_check).
    app.state().set_engine_check_at_start(status);
    // Nobody listens for a failure to emit; the page asks again on demand.
    (void)app.emit("engine:update-checked", to_json(status));
}

}  // namespace vexa
