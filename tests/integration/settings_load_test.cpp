/*
 * Tests read_settings and load_settings against a real database in a temporary folder, covering
 * how each stored row is parsed, trimmed, range-checked or ignored. Every value is stored as the
 * JSON text of its field. A row that breaks its field's rule leaves that field at its default, and
 * the read still succeeds. Only values or keys that cannot be read as text, or a table that cannot
 * be read, fail the whole read with db_error. The default download folder comes from HOME and a
 * user-dirs file under XDG_CONFIG_HOME, both pinned by the fixture. load_settings returns the
 * defaults and writes one stderr line when the read fails.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/db/database.h"
#include "infrastructure/runtime/runtime.h"
#include "services/settings/load_settings.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using test_support::TempDir;

using test_support::ScopedEnv;

// A stored row: the key and the value text exactly as the table holds it.
using StoredRow = std::pair<std::string, std::string>;

class SettingsLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = runtime_.block_on(open_database(dir_ / "vexa-gui.db"));
        ASSERT_TRUE(opened) << opened.error().detail.value_or("");
        pool_.emplace(std::move(*opened));
    }

    // Bound parameters put each value in the table byte for byte, including quotes, blanks and
    // bytes that are not valid JSON.
    void store(const std::vector<StoredRow>& rows) {
        for (const auto& [key, value] : rows)
            execute("INSERT INTO settings (key, value, updated_at) VALUES (?, ?, 0)", {key, value});
    }

    // params defaults to empty so plain statements need no list. The lambda captures by reference,
    // which holds because block_on waits for it to finish.
    void execute(const std::string& sql, std::vector<SqlParam> params = {}) {
        auto done = runtime_.block_on(pool_->run([&](Connection& c) { return c.execute(sql, params); }));
        ASSERT_TRUE(done) << sql << ": " << done.error().detail.value_or("");
    }

    void execute_script(const std::string& sql) {
        auto done = runtime_.block_on(pool_->run([&](Connection& c) { return c.execute_script(sql); }));
        ASSERT_TRUE(done) << sql << ": " << done.error().detail.value_or("");
    }

    // Every read goes through read_settings, which reports failures instead of falling back to the
    // defaults.
    Result<Settings> read() { return runtime_.block_on(read_settings(*pool_)); }

    Runtime runtime_;
    TempDir dir_{"vexa-settings"};
    std::optional<DbPool> pool_;
    // Every case sees the same default folder unless it sets its own.
    ScopedEnv home_{"HOME", "/home/ana"};
    // The config folder sits inside the temporary directory and does not exist unless a case
    // creates it, so no user-dirs file outside the test is read.
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
};

TEST_F(SettingsLoadTest, EmptyTableGivesEveryDefault) {
    auto settings = read();
    // An empty table is not an error: every field simply takes its default.
    ASSERT_TRUE(settings);
    Settings expected{
        .download_dir = "/home/ana/Downloads",
        .default_preset = "best",
        .concurrency = 2,
        .output_template = "%(title)s [%(id)s].%(ext)s",
        .ffmpeg_path = std::nullopt,
        .theme = "dark",
        .proxy_mode = "system",
        .proxy = std::nullopt,
        .cookies_from_browser = std::nullopt,
        .cookies_file = std::nullopt,
        .rate_limit = std::nullopt,
        .concurrent_fragments = 1,
        .impersonate = std::nullopt,
        .notify_on_finish = true,
        .engine_channel = "stable",
        .auto_check_update = true,
        .new_download_shortcut = std::nullopt,
    };
    EXPECT_EQ(*settings, expected);
    // default_settings gives the same record, so later cases build their expectations from it.
    EXPECT_EQ(default_settings(), expected);
}

TEST_F(SettingsLoadTest, DefaultDownloadDirIsTheUsersDownloadFolderAndAlwaysAbsolute) {
    // The password database's home for this account is the fallback when HOME is empty, relative,
    // unset or not UTF-8.
    const std::string account_home = getpwuid(getuid())->pw_dir;
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> user_dirs;  // the line of user-dirs.dirs, if any
        std::string expected;
    };
    // A user-dirs entry is used only when it gives an absolute path other than the home folder
    // itself and its name is valid UTF-8. Otherwise the result is the home folder plus Downloads,
    // and a trailing slash on HOME is not doubled.
    const Case cases[] = {
        {"/home/ana", std::nullopt, "/home/ana/Downloads"},
        {"/home/ana/", std::nullopt, "/home/ana/Downloads"},
        {"/home/ana", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"", "/home/ana/下载"},
        {"/home/ana", "  XDG_DOWNLOAD_DIR=\"/data/dl\"", "/data/dl"},
        // Set to the home folder itself: no download folder configured.
        {"/home/ana", "XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/ana/Downloads"},
        {"/home/ana", "XDG_DOWNLOAD_DIR=\"relative/dl\"", "/home/ana/Downloads"},
        // An empty or relative HOME never gives a relative folder.
        {"", std::nullopt, account_home + "/Downloads"},
        {"ana", std::nullopt, account_home + "/Downloads"},
        {std::nullopt, std::nullopt, account_home + "/Downloads"},
        // A folder whose name is not UTF-8 would reach the page mangled and come
        // back naming a new folder: it is passed over.
        {"/home/\xFF"
         "ana",
         std::nullopt, account_home + "/Downloads"},
        {"/home/ana",
         "XDG_DOWNLOAD_DIR=\"$HOME/T\xE9l\xE9"
         "chargements\"",
         "/home/ana/Downloads"},
    };
    ScopedEnv profile("USERPROFILE", "/users/ana");  // not a Linux variable: ignored
    for (const Case& c : cases) {
        // HOME is set per case and restored when this object leaves scope at the end of the
        // iteration; a nullopt value unsets it.
        ScopedEnv home("HOME", c.home);
        // Wiping the config folder first keeps one case's user-dirs file from reaching the next.
        std::filesystem::remove_all(dir_ / "config");
        if (c.user_dirs) {
            std::filesystem::create_directories(dir_ / "config");
            // A comment line comes before the setting, so the reader must skip it and find the
            // entry on a later line.
            test_support::write_file(dir_ / "config/user-dirs.dirs",
                                     "# written by a test\n" + *c.user_dirs + "\n");
        }
        auto settings = read();
        ASSERT_TRUE(settings);
        // The message names HOME and the file line so a failing case can be told apart inside the
        // loop.
        EXPECT_EQ(settings->download_dir, c.expected)
            << "HOME=" << c.home.value_or("<unset>") << " " << c.user_dirs.value_or("");
    }
}

struct LoadCase {
    const char* name;
    // Key and value pairs stored before the read. An empty list leaves the table empty.
    std::vector<StoredRow> rows;
    // Turns the defaults into the record that the rows should load as.
    std::function<void(Settings&)> expect;
};

// The expectation for rows that must be ignored: the record stays at the defaults.
void unchanged(Settings&) {}

const std::vector<LoadCase>& load_cases() {
    // Built once on first call as a function-local static. All cases run inside one test, each
    // under its own trace name.
    static const std::vector<LoadCase> cases{
        // Texts with a fixed set of values.
        {"theme without JSON quotes", {{"theme", "light"}}, unchanged},
        {"theme with a leading blank", {{"theme", "\" light\""}}, unchanged},
        {"theme in capitals", {{"theme", "\"Light\""}}, unchanged},
        {"theme light", {{"theme", "\"light\""}}, [](Settings& s) { s.theme = "light"; }},
        {"theme after a byte-order mark", {{"theme", "\xEF\xBB\xBF\"light\""}}, unchanged},
        {"preset audio", {{"defaultPreset", "\"audio\""}}, [](Settings& s) { s.default_preset = "audio"; }},
        {"preset with a capital", {{"defaultPreset", "\"Audio\""}}, unchanged},
        {"custom preset", {{"defaultPreset", "\"custom:137+140\""}}, unchanged},
        {"nightly channel",
         {{"engineChannel", "\"nightly\""}},
         [](Settings& s) { s.engine_channel = "nightly"; }},
        {"channel in capitals", {{"engineChannel", "\"Nightly\""}}, unchanged},

        // Unsigned fields.
        {"concurrency 0", {{"concurrency", "0"}}, unchanged},
        {"concurrency 6", {{"concurrency", "6"}}, unchanged},
        {"concurrency 2.5", {{"concurrency", "2.5"}}, unchanged},
        {"concurrency 300", {{"concurrency", "300"}}, unchanged},
        {"concurrency as a JSON string", {{"concurrency", "\"3\""}}, unchanged},
        {"concurrency negative", {{"concurrency", "-1"}}, unchanged},
        {"concurrency 3.0", {{"concurrency", "3.0"}}, unchanged},
        {"concurrency with text after it", {{"concurrency", "4 x"}}, unchanged},
        {"concurrency empty", {{"concurrency", ""}}, unchanged},
        {"concurrency 5", {{"concurrency", "5"}}, [](Settings& s) { s.concurrency = 5; }},
        {"concurrency with blanks around", {{"concurrency", " 4 "}}, [](Settings& s) { s.concurrency = 4; }},
        {"concurrency with JSON white space",
         {{"concurrency", "\t\r\n3\n"}},
         [](Settings& s) { s.concurrency = 3; }},
        {"fragments 10", {{"concurrentFragments", "10"}}, [](Settings& s) { s.concurrent_fragments = 10; }},
        {"fragments 11", {{"concurrentFragments", "11"}}, unchanged},
        {"fragments 0", {{"concurrentFragments", "0"}}, unchanged},

        // Trimmed texts.
        {"template with blanks around",
         {{"outputTemplate", "\"  %(title)s.%(ext)s \""}},
         [](Settings& s) { s.output_template = "%(title)s.%(ext)s"; }},
        {"template with Unicode blanks around",
         {{"outputTemplate", "\"\u3000%(id)s.%(ext)s\u00a0\""}},
         [](Settings& s) { s.output_template = "%(id)s.%(ext)s"; }},
        {"template without %(ext)s", {{"outputTemplate", "\"%(title)s\""}}, unchanged},
        {"download dir of blanks", {{"downloadDir", "\"   \""}}, unchanged},
        {"download dir that does not exist",
         {{"downloadDir", "\" /no/such/folder \""}},
         [](Settings& s) { s.download_dir = "/no/such/folder"; }},
        {"download dir null", {{"downloadDir", "null"}}, unchanged},

        // The proxy and its mode.
        {"proxy without a mode row",
         {{"proxy", "\"http://127.0.0.1:7890\""}},
         [](Settings& s) {
             // A proxy row with no mode row switches the mode to manual; a null or blank proxy
             // does not.
             s.proxy_mode = "manual";
             s.proxy = "http://127.0.0.1:7890";
         }},
        {"proxy null without a mode row", {{"proxy", "null"}}, unchanged},
        {"proxy of blanks without a mode row", {{"proxy", "\"  \""}}, unchanged},
        {"manual mode without a proxy row",
         {{"proxyMode", "\"manual\""}},
         [](Settings& s) { s.proxy_mode = "manual"; }},
        {"mode none keeps the proxy",
         {{"proxyMode", "\"none\""}, {"proxy", "\" socks5://127.0.0.1:1080 \""}},
         [](Settings& s) {
             // An explicit mode row beats that rule. The trimmed proxy is kept even under mode
             // none.
             s.proxy_mode = "none";
             s.proxy = "socks5://127.0.0.1:1080";
         }},
        {"unknown mode text with a proxy",
         {{"proxyMode", "\"auto\""}, {"proxy", "\"http://127.0.0.1:7890\""}},
         [](Settings& s) { s.proxy = "http://127.0.0.1:7890"; }},
        {"unusable mode row with a proxy",
         {{"proxyMode", "manual"}, {"proxy", "\"http://127.0.0.1:7890\""}},
         [](Settings& s) {
             // A mode row that is not valid JSON counts as absent, so the proxy again implies
             // manual. The JSON text auto above is also not accepted as a mode, but it keeps the
             // default mode instead.
             s.proxy_mode = "manual";
             s.proxy = "http://127.0.0.1:7890";
         }},
        {"unusable mode row without a proxy", {{"proxyMode", "5"}}, unchanged},

        // Optional texts.
        {"ffmpeg path trimmed",
         {{"ffmpegPath", "\" /usr/bin/ffmpeg \""}},
         [](Settings& s) { s.ffmpeg_path = "/usr/bin/ffmpeg"; }},
        {"cookies file as a number", {{"cookiesFile", "42"}}, unchanged},
        {"downloader options",
         {{"cookiesFromBrowser", "\"firefox\""}, {"rateLimit", "\"2M\""}, {"impersonate", "\"chrome\""}},
         [](Settings& s) {
             s.cookies_from_browser = "firefox";
             s.rate_limit = "2M";
             s.impersonate = "chrome";
         }},
        // Texts an older build saved without a limit: every download failed
        // "Argument list too long" with them, so they are dropped.
        {"impersonate of 200 KB", {{"impersonate", "\"" + std::string(200 * 1024, 'i') + "\""}}, unchanged},
        {"cookies file of 100,000 characters",
         {{"cookiesFile", "\"/" + std::string(99999, 'c') + "\""}},
         unchanged},
        {"rate limit of 65 bytes", {{"rateLimit", "\"" + std::string(65, '9') + "\""}}, unchanged},
        {"template of 4097 bytes",
         {{"outputTemplate", "\"" + std::string(4090, 't') + "%(ext)s\""}},
         unchanged},
        {"impersonate of 256 bytes",
         {{"impersonate", "\"" + std::string(256, 'i') + "\""}},
         [](Settings& s) { s.impersonate = std::string(256, 'i'); }},
        {"shortcut of blanks", {{"newDownloadShortcut", "\"   \""}}, unchanged},
        {"shortcut Ctrl+Alt+N",
         {{"newDownloadShortcut", "\"Ctrl+Alt+N\""}},
         [](Settings& s) { s.new_download_shortcut = "Ctrl+Alt+N"; }},

        // Booleans.
        {"notify off", {{"notifyOnFinish", "false"}}, [](Settings& s) { s.notify_on_finish = false; }},
        {"notify as a JSON string", {{"notifyOnFinish", "\"false\""}}, unchanged},
        {"notify as a number", {{"notifyOnFinish", "0"}}, unchanged},
        {"auto check off with blanks",
         {{"autoCheckUpdate", " false "}},
         [](Settings& s) { s.auto_check_update = false; }},

        // Keys.
        {"unknown key", {{"colour", "\"red\""}}, unchanged},
        {"key in another case", {{"Theme", "\"light\""}}, unchanged},
        {"every field as a save writes it",
         {{"downloadDir", "\"/media/video\""},
          {"defaultPreset", "\"mp4-720\""},
          {"concurrency", "3"},
          {"outputTemplate", "\"%(id)s.%(ext)s\""},
          {"ffmpegPath", "null"},
          {"theme", "\"system\""},
          {"proxyMode", "\"system\""},
          {"proxy", "\"http://127.0.0.1:7890\""},
          {"cookiesFromBrowser", "null"},
          {"cookiesFile", "\"/media/cookies.txt\""},
          {"rateLimit", "null"},
          {"concurrentFragments", "4"},
          {"impersonate", "null"},
          {"notifyOnFinish", "false"},
          {"engineChannel", "\"nightly\""},
          {"autoCheckUpdate", "false"},
          {"newDownloadShortcut", "\"Ctrl+Shift+D\""}},
         [](Settings& s) {
             // Every field is overridden, so the whole record is replaced. The null rows leave
             // their optional fields empty.
             s = Settings{
                 .download_dir = "/media/video",
                 .default_preset = "mp4-720",
                 .concurrency = 3,
                 .output_template = "%(id)s.%(ext)s",
                 .ffmpeg_path = std::nullopt,
                 .theme = "system",
                 .proxy_mode = "system",
                 .proxy = "http://127.0.0.1:7890",
                 .cookies_from_browser = std::nullopt,
                 .cookies_file = "/media/cookies.txt",
                 .rate_limit = std::nullopt,
                 .concurrent_fragments = 4,
                 .impersonate = std::nullopt,
                 .notify_on_finish = false,
                 .engine_channel = "nightly",
                 .auto_check_update = false,
                 .new_download_shortcut = "Ctrl+Shift+D",
             };
         }},
    };
    return cases;
}

TEST_F(SettingsLoadTest, StoredRowsLoadFieldByField) {
    for (const LoadCase& c : load_cases()) {
        SCOPED_TRACE(c.name);
        // Clearing the table keeps one case's rows out of the next.
        execute("DELETE FROM settings");
        store(c.rows);

        Settings expected = default_settings();
        // The expectation starts from the defaults, and the case then applies only the fields its
        // rows should change.
        c.expect(expected);
        auto settings = read();
        ASSERT_TRUE(settings) << settings.error().detail.value_or("");
        // Comparing the dumped JSON prints both records in full when they differ.
        EXPECT_EQ(to_json(*settings).dump(), to_json(expected).dump());
    }
}

struct UnreadableCase {
    const char* name;
    const char* script;
};

// gtest calls this to print a parameter, so failure output shows the case name.
void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

// Inherits SettingsLoadTest's fixture, so each parameter gets a fresh database, HOME and config
// folder.
class UnreadableSettingsTest : public SettingsLoadTest,
                               public ::testing::WithParamInterface<UnreadableCase> {};

// Rows that cannot be read as text, or a table that cannot be read at all,
// fail the whole read: no half-loaded record.
TEST_P(UnreadableSettingsTest, ReadFailsWithDbError) {
    // A valid row is stored first, so the failure must come from the script and not from an empty
    // table. The read then fails as a whole rather than returning that row.
    store({{"concurrency", "4"}});
    execute_script(GetParam().script);

    auto settings = read();
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().code, "db_error");
    EXPECT_EQ(settings.error().message, "本地数据库操作失败");
    EXPECT_TRUE(settings.error().detail.has_value());
}

// The last argument names each instance after its case, so each name must be a valid gtest name.
INSTANTIATE_TEST_SUITE_P(
    Tables, UnreadableSettingsTest,
    ::testing::Values(
        UnreadableCase{"BlobValue", "INSERT INTO settings VALUES ('theme', X'226C6967687422', 0);"},
        UnreadableCase{"ValueNotUtf8", "INSERT INTO settings VALUES ('theme', CAST(X'22FF22' AS TEXT), 0);"},
        UnreadableCase{"KeyNotUtf8", "INSERT INTO settings VALUES (CAST(X'FF' AS TEXT), '1', 0);"},
        UnreadableCase{"NoValueColumn", "DROP TABLE settings; CREATE TABLE settings (key TEXT PRIMARY KEY);"},
        UnreadableCase{"ViewWithNullValue",
                       "DROP TABLE settings; CREATE VIEW settings AS SELECT 'theme' AS key, NULL AS value;"},
        UnreadableCase{"ViewWithNumberValue",
                       "DROP TABLE settings; CREATE VIEW settings AS SELECT 'theme' AS key, 3 AS value;"},
        UnreadableCase{"ViewOverDroppedTable",
                       "DROP TABLE settings; CREATE TABLE gone (k TEXT, v TEXT);"
                       "CREATE VIEW settings AS SELECT k AS key, v AS value FROM gone; DROP TABLE gone;"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsLoadTest, LoadSettingsFallsBackToDefaultsWithOneLine) {
    // The same missing value column that fails read_settings is absorbed here.
    execute_script("DROP TABLE settings; CREATE TABLE settings (key TEXT PRIMARY KEY);");

    ::testing::internal::CaptureStderr();
    Settings settings = runtime_.block_on(load_settings(*pool_));
    std::string written = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(settings, default_settings());
    // The line has a fixed prefix and carries the error's code and message, but not its detail.
    EXPECT_EQ(written, "[settings] load settings failed, using defaults: db_error: 本地数据库操作失败\n");
}

TEST_F(SettingsLoadTest, LoadSettingsReturnsStoredRecordSilently) {
    store({{"theme", "\"light\""}});

    ::testing::internal::CaptureStderr();
    Settings settings = runtime_.block_on(load_settings(*pool_));
    std::string written = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(settings.theme, "light");
    // A successful load writes nothing to stderr.
    EXPECT_EQ(written, "");
}

}  // namespace
}  // namespace vexa
