/*
 * Runs get_settings_command against a real database file in a temporary folder. SetUp opens the
 * pool, and each case may register it on the fake app's state and seed or break the settings table
 * before calling the command. The cases cover three outcomes: stored rows answered as JSON, an
 * unreadable table rejected as a db_error object, and a missing database rejected as a plain
 * string.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/settings_commands.h"
#include "infrastructure/db/database.h"
#include "infrastructure/runtime/runtime.h"
#include "models/json_writer.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using test_support::FakeApp;
using test_support::TempDir;

class GetSettingsCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // block_on runs the asynchronous open to completion on this thread; a failed open stops
        // the test here with its detail, before pool_ is ever used.
        auto opened = runtime_.block_on(open_database(dir_ / "vexa-gui.db"));
        ASSERT_TRUE(opened) << opened.error().detail.value_or("");
        // pool_ is optional so the fixture can be built before the database exists; it is filled
        // only after a successful open.
        pool_.emplace(std::move(*opened));
    }

    void execute_script(const std::string& sql) {
        auto done = runtime_.block_on(pool_->run([&](Connection& c) { return c.execute_script(sql); }));
        ASSERT_TRUE(done) << done.error().detail.value_or("");
    }

    CommandResult get_settings() {
        return runtime_.block_on(get_settings_command(app_, nlohmann::ordered_json::object()));
    }

    // Members are built in declaration order, so runtime_ exists before app_ is given it and dir_
    // names the folder before SetUp opens the database there.
    Runtime runtime_;
    TempDir dir_{"vexa-settings-command"};
    std::optional<DbPool> pool_;
    FakeApp app_{runtime_};
};

TEST_F(GetSettingsCommandTest, AnswersTheStoredRecordAsJson) {
    app_.state().set_db(*pool_);
    // Each value is the JSON text of its field, so strings keep their quotes.
    execute_script(R"(INSERT INTO settings VALUES ('downloadDir', '"/media/video"', 0);
                      INSERT INTO settings VALUES ('proxy', '"http://127.0.0.1:7890"', 0);)");

    auto answer = get_settings();
    ASSERT_TRUE(answer) << answer.error().value.dump();
    // Fields appear in a fixed order with camelCase keys, and absent optional texts are null.
    // proxyMode reads manual because a stored proxy with no proxyMode row implies manual mode.
    EXPECT_EQ(write_json(*answer),
              R"({"downloadDir":"/media/video","defaultPreset":"best","concurrency":2,)"
              R"("outputTemplate":"%(title)s [%(id)s].%(ext)s","ffmpegPath":null,"theme":"dark",)"
              R"("proxyMode":"manual","proxy":"http://127.0.0.1:7890","cookiesFromBrowser":null,)"
              R"("cookiesFile":null,"rateLimit":null,"concurrentFragments":1,"impersonate":null,)"
              R"("notifyOnFinish":true,"engineChannel":"stable","autoCheckUpdate":true,)"
              R"("newDownloadShortcut":null})");
}

// Unlike load_settings, the command does not fall back to the defaults.
TEST_F(GetSettingsCommandTest, RejectsWithDbErrorWhenTheTableIsUnreadable) {
    app_.state().set_db(*pool_);
    // A table with no value column cannot be read, and the command passes that failure on.
    execute_script("DROP TABLE settings; CREATE TABLE settings (key TEXT PRIMARY KEY);");

    auto answer = get_settings();
    ASSERT_FALSE(answer);
    const auto& error = answer.error().value;
    ASSERT_TRUE(error.is_object()) << error.dump();
    EXPECT_EQ(error["code"], "db_error");
    EXPECT_EQ(error["message"], "本地数据库操作失败");
    EXPECT_TRUE(error["detail"].is_string());
}

TEST_F(GetSettingsCommandTest, RejectsWhenNoDatabaseIsRegistered) {
    auto answer = get_settings();
    ASSERT_FALSE(answer);
    // With no pool registered, the error is a bare string naming the missing state and the
    // command, not an object with a code.
    EXPECT_EQ(answer.error().value, "state `db` is not registered for command `get_settings`");
}

}  // namespace
}  // namespace vexa
