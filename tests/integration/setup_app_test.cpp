/*
 * Runs setup_app on a FakeApp against a real database file in a temporary data directory, and
 * checks which start-up failures end the hook with an error and which are only written to stderr
 * while start-up goes on. Each case prepares the disk before the app exists, sometimes through
 * earlier_database, then captures stderr around the single setup_app call. A fatal start must
 * return an error with the expected prefix and build no tray. A continued start builds one tray,
 * holds a database in its state and registers no shortcut.
 */
#include "lib/setup_app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/db/connection.h"
#include "infrastructure/db/database.h"
#include "infrastructure/db/sqlite_uri.h"
#include "infrastructure/runtime/runtime.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test_support::FakeApp;
using test_support::TempDir;

// Creates the database of an earlier start and runs `script` on it.
void earlier_database(Runtime& runtime, const fs::path& data_dir, const std::string& script) {
    // open_database is awaited first so that the file and its tables exist before the raw
    // connection below alters them. A failing ASSERT here returns only from this helper, so the
    // calling test is marked failed but keeps running.
    ASSERT_TRUE(runtime.block_on(open_database(data_dir / "vexa-gui.db")));
    auto connection = Connection::open(ConnectionOptions{sqlite_file_uri(data_dir / "vexa-gui.db")});
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute_script(script));
}

struct SetupCase {
    const char* name;
    std::function<void(Runtime&, const fs::path& data_dir)> prepare;
    // When set, the app refuses every shortcut registration, so the stored shortcut cannot be
    // taken.
    bool refuse_shortcut;
    std::optional<std::string> error;  // the hook's error; nothing when start-up goes on
    // The exact stderr text expected; an empty string means nothing may be written.
    std::string stderr_text;
};

TEST(SetupApp, FailurePathsAreFatalOrAbsorbedWithTheirLine) {
    const SetupCase cases[] = {
        {"data directory blocked by a file",
         [](Runtime&, const fs::path& dir) {
             // Only the parent is created, and a file then takes the data directory's own path, so
             // making the directory fails.
             fs::create_directories(dir.parent_path());
             test_support::write_file(dir, "a file where the folder belongs");
         },
         false, "Not a directory: ", ""},
        {"database that is not a database",
         [](Runtime&, const fs::path& dir) {
             fs::create_directories(dir);
             // A 4096-byte run of 'x' gives the file content that has no database header.
             test_support::write_file(dir / "vexa-gui.db", std::string(4096, 'x'));
         },
         false, "db_error: 本地数据库操作失败", ""},
        {"settings unreadable",
         [](Runtime& runtime, const fs::path& dir) {
             // The settings table is replaced by one with only a key column, so loading settings
             // fails; the case expects defaults and one stderr line, not an error.
             earlier_database(runtime, dir,
                              "DROP TABLE settings; CREATE TABLE settings (key TEXT PRIMARY KEY);");
         },
         false, std::nullopt,
         "[settings] load settings failed, using defaults: db_error: 本地数据库操作失败\n"},
        {"shortcut held by another program",
         [](Runtime& runtime, const fs::path& dir) {
             // The three values fill the table's columns. Together with refuse_shortcut,
             // registration fails and is only logged.
             earlier_database(runtime, dir,
                              "INSERT INTO settings VALUES ('newDownloadShortcut', '\"Ctrl+Alt+N\"', 0);");
         },
         true, std::nullopt,
         "[start] register global shortcut failed: 快捷键 Ctrl+Alt+N "
         "无法注册，可能写法不支持或已被其他程序占用\n"},
        {"first start", [](Runtime&, const fs::path&) {}, false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own root and Runtime, so no database or state carries over from an
        // earlier case.
        TempDir root{"vexa-setup"};
        const fs::path data_dir = root / "data" / "app.vexa.gui";
        Runtime runtime;
        c.prepare(runtime, data_dir);
        FakeApp app{runtime};
        app.set_app_data_dir(data_dir);
        // This refusal text is absent from the expected stderr line, which carries the hook's own
        // wording.
        if (c.refuse_shortcut) app.refuse_shortcuts("the desktop refused the shortcut `Ctrl+Alt+N`");

        ::testing::internal::CaptureStderr();
        // Stderr is captured only around setup_app, so output from prepare is not compared.
        auto done = setup_app(app);
        const std::string written = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(written, c.stderr_text);
        if (c.error) {
            ASSERT_FALSE(done);
            // rfind with position 0 tests for a prefix; for example, "Not a directory: " followed
            // by the path matches.
            EXPECT_EQ(done.error().rfind(*c.error, 0), 0u) << done.error();
            EXPECT_EQ(app.trays_built(), 0) << "a fatal start builds no tray";
        } else {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(app.trays_built(), 1);
            EXPECT_TRUE(app.state().db().has_value());
            EXPECT_TRUE(app.shortcuts().empty());
        }
    }
}

TEST(SetupApp, ADatabaseLockedByAnotherProgramIsNamedWithWhatItAnswered) {
    TempDir root{"vexa-setup"};
    const fs::path data_dir = root / "data" / "app.vexa.gui";
    Runtime runtime;
    // "SELECT 1;" leaves the earlier database as open_database made it.
    earlier_database(runtime, data_dir, "SELECT 1;");
    auto other = Connection::open(ConnectionOptions{sqlite_file_uri(data_dir / "vexa-gui.db")});
    ASSERT_TRUE(other);
    // other lives to the end of the test, so its exclusive lock is held through setup_app.
    ASSERT_TRUE(other->execute("BEGIN EXCLUSIVE"));
    FakeApp app{runtime};
    app.set_app_data_dir(data_dir);

    auto done = setup_app(app);
    ASSERT_FALSE(done);
    // The database's own words, then the file.
    EXPECT_TRUE(done.error().starts_with("db_error: 本地数据库操作失败 (")) << done.error();
    EXPECT_TRUE(
        done.error().ends_with("database is locked), database file " + (data_dir / "vexa-gui.db").string()))
        << done.error();
    EXPECT_EQ(app.trays_built(), 0);
}

TEST(SetupApp, TheWindowStartsInTheStoredTheme) {
    // An empty script stores no theme, and the window is then expected to start dark.
    const std::pair<const char*, const char*> cases[] = {
        {"", "dark"},
        {"INSERT INTO settings VALUES ('theme', '\"light\"', 0);", "light"},
        {"INSERT INTO settings VALUES ('theme', '\"system\"', 0);", "system"},
    };
    for (const auto& [stored, theme] : cases) {
        SCOPED_TRACE(theme);
        TempDir root{"vexa-setup-theme"};
        const fs::path data_dir = root / "data" / "app.vexa.gui";
        Runtime runtime;
        earlier_database(runtime, data_dir, stored);
        FakeApp app{runtime};
        app.set_app_data_dir(data_dir);
        ASSERT_TRUE(setup_app(app));
        EXPECT_EQ(app.themes(), std::vector<std::string>{theme});
    }
}

}  // namespace
}  // namespace vexa
