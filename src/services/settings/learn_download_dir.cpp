#include "services/settings/learn_download_dir.h"

#include <fmt/format.h>

#include <filesystem>

#include "infrastructure/log/log.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/runtime.h"
#include "services/settings/download_dir.h"

namespace vexa {

asio::awaitable<void> learn_default_download_dir(Runtime& runtime, std::chrono::milliseconds limit) {
    auto read = [] { return read_default_download_dir(); };
    auto learnt =
        co_await run_blocking_within(runtime.blocking(BlockingKind::folder_check), limit, std::move(read));
    if (learnt) {
        remember_default_download_dir(std::move(*learnt));
        co_return;
    }
    std::filesystem::path plain = plain_default_download_dir();
    log_line("settings", fmt::format("the user's folders file did not answer within {} s, the download "
                                     "folder defaults to {}",
                                     (limit.count() + 999) / 1000, plain.string()));
    remember_default_download_dir(std::move(plain));
}

}  // namespace vexa
