#include "infrastructure/db/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "infrastructure/db/schema.h"
#include "infrastructure/db/sqlite_uri.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

std::string os_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

AppError directory_error(std::string detail) {
    return with_detail(new_app_error("db_dir_failed", "无法创建数据目录"), std::move(detail));
}

// Creates `directory` and every missing level above it. Only the levels made
// here get mode 0700; folders that already existed keep theirs.
Result<void> create_private_directories(const fs::path& directory) {
    std::vector<fs::path> missing;
    for (fs::path level = directory; !level.empty(); level = level.parent_path()) {
        std::error_code ec;
        if (fs::exists(fs::status(level, ec))) break;
        missing.push_back(level);
        if (level == level.parent_path()) break;
    }

    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (::mkdir(level->c_str(), 0700) != 0) {
            const int error = errno;
            if (error == EEXIST) continue;  // made meanwhile by someone else
            return fail(directory_error(os_error_text(error)));
        }
        // mkdir's mode passes through the umask; set the exact mode.
        if (::chmod(level->c_str(), 0700) != 0) return fail(directory_error(os_error_text(errno)));
    }

    std::error_code ec;
    if (!fs::is_directory(directory, ec)) return fail(directory_error(os_error_text(ENOTDIR)));
    return {};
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
        if (auto made = create_private_directories(path.parent_path()); !made) co_return fail(made.error());
    }
    if (auto created = create_private_file(path); !created) co_return fail(created.error());

    DbPool pool(connection_options(path));

    // The first connection is opened at once, so a file that is not a
    // database (or cannot be opened) fails the open.
    auto connected = co_await pool.run([](Connection&) -> Result<void> { return {}; });
    if (!connected) co_return fail(connected.error());

    auto schema = co_await pool.run([](Connection& connection) { return apply_schema(connection); });
    if (!schema) co_return fail(schema.error());

    auto migrated = co_await pool.run([](Connection& connection) { return migrate_schema(connection); });
    if (!migrated) co_return fail(migrated.error());

    co_return pool;
}

}  // namespace vexa
