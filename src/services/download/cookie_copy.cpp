/*
 * Makes the user's cookie path absolute and normalized, then copies the file through run_on_path
 * with the folder_check kind and kPathAnswerLimit; an absolute-path error or a stall becomes a
 * cookies_failed error naming the path.
 */
#include "services/download/cookie_copy.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "infrastructure/fs/home_dir.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"

namespace vexa {

asio::awaitable<Result<PrivateCookieFile>> copy_cookie_file_within(Runtime& runtime, std::string source) {
    // When expand_home gives nothing, the text is used as given.
    const std::filesystem::path expanded = expand_home(source).value_or(source);
    std::error_code error;
    // Takes the working folder's name, never the path itself.
    const std::filesystem::path absolute = std::filesystem::absolute(expanded, error);
    if (error) co_return fail(cookies_failed_error(source + ": " + error.message()));
    std::string normal = absolute.lexically_normal().string();
    // Named, not temporaries of the co_await: g++ 12 destroys those twice.
    auto copy = [normal] { return PrivateCookieFile::copy_of(normal); };
    // run_on_path takes its own copy of the path, because `normal` is still needed for the stall
    // message below.
    std::string where = normal;
    auto copied = co_await run_on_path(runtime, BlockingKind::folder_check, std::move(where),
                                       kPathAnswerLimit, std::move(copy));
    if (!copied)
        co_return fail(cookies_failed_error(describe_stall(normal, copied.error(), kPathAnswerLimit)));
    co_return std::move(*copied);
}

}  // namespace vexa
