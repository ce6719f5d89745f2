/*
 * Works out the default download folder once, on a blocking call bounded by a time limit, and
 * remembers the result; if the call gives no folder, the plain default is remembered instead and
 * the log says why.
 */
#include "services/settings/learn_download_dir.h"

#include <fmt/format.h>

#include <filesystem>

#include "infrastructure/fs/home_dir.h"
#include "infrastructure/log/log.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
#include "services/settings/download_dir.h"

namespace vexa {

asio::awaitable<void> learn_default_download_dir(Runtime& runtime, std::chrono::milliseconds limit) {
    auto read = [] { return read_default_download_dir(); };
    // The read starts in the home folder, where the config folder mostly lies.
    std::string where = home_dir().value_or("/").lexically_normal().string();
    auto learnt =
        co_await run_on_path(runtime, BlockingKind::folder_check, std::move(where), limit, std::move(read));
    if (learnt) {
        remember_default_download_dir(std::move(*learnt));
        co_return;
    }
    // This fallback looks at no file, so it cannot wait on the config folder's mount.
    std::filesystem::path plain = plain_default_download_dir();
    log_line("settings",
             fmt::format("the user's folders file did not answer ({}), the download folder "
                         "defaults to {}",
                         describe_stall("user-dirs.dirs", learnt.error(), limit), plain.string()));
    // A folder is remembered on both paths, so later default_download_dir() calls answer from
    // memory and never read user-dirs.dirs.
    remember_default_download_dir(std::move(plain));
}

}  // namespace vexa
