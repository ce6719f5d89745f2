#include "infrastructure/db/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "infrastructure/db/schema.h"
#include "infrastructure/db/sqlite_uri.h"
#include "infrastructure/fs/private_paths.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

std::string os_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

AppError directory_error(std::string detail) {
    return with_detail(new_app_error("db_dir_failed", "无法创建数据目录"), std::move(detail));
}

// Creates a missing database file with mode 0600 before SQLite opens it;
// SQLite gives its -wal and -shm files the same mode. An existing file is not
// opened here at all.
Result<void> create_private_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST) return {};
        return fail(map_db_error(os_error_text(error)));
    }
    ::close(fd);
    return {};
}

ConnectionOptions connection_options(const fs::path& path) {
    ConnectionOptions options;
    options.uri = sqlite_file_uri(path);
    return options;
}

}  // namespace

asio::awaitable<Result<DbPool>> open_database(fs::path path) {
    if (path.has_parent_path()) {
        if (auto made = ensure_private_directory(path.parent_path()); !made)
            co_return fail(directory_error(made.error().code.message()));
    }
    if (auto created = create_private_file(path); !created) co_return fail(created.error());

    DbPool pool(connection_options(path));

    // The first connection is opened at once, so a file that is not a
    // database (or cannot be opened) fails the open.
    auto connected = co_await pool.run([](Connection&) -> Result<void> { return {}; });
    if (!connected) co_return fail(connected.error());

    // A database left readable to others by an earlier build is tightened
    // once it has proven to be a database; its directory is private already.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (auto tightened = tighten_private_file(path.string() + suffix); !tightened)
            co_return fail(map_db_error(tightened.error().text()));
    }

    auto schema = co_await pool.run([](Connection& connection) { return apply_schema(connection); });
    if (!schema) co_return fail(schema.error());

    auto migrated = co_await pool.run([](Connection& connection) { return migrate_schema(connection); });
    if (!migrated) co_return fail(migrated.error());

    co_return pool;
}

}  // namespace vexa
