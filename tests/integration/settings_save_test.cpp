/*
 * Tests persist_settings and the save and reset commands built on it, against a real database in a
 * temporary folder that also serves as HOME. persist checks fields in a fixed order and returns
 * only the first error. It then trims texts, creates the download folder, probes ffmpeg and writes
 * all seventeen rows in one transaction. Each write holds a ticket from the shared
 * SettingsWriteOrder; an older ticket whose turn comes after a newer write landed writes nothing.
 * save_settings_command also registers the shortcut first and puts the old one back on any later
 * failure. It also sets the job queue's limit and passes the theme to the shell. RefusingApp lets
 * a test make the desktop reject one combination.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/settings_commands.h"
#include "infrastructure/db/database.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/probe_ffmpeg.h"
#include "services/queue/job_queue.h"
#include "services/settings/load_settings.h"
#include "services/settings/persist_settings.h"
#include "support/fake_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using test_support::FakeApp;
using test_support::folder_of_length;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::pair<std::string, std::string>>;

// A shell whose desktop refuses one combination (another program holds it).
class RefusingApp : public FakeApp {
  public:
    using FakeApp::FakeApp;
    // Only kHeld is refused; any other combination, the empty case included, goes on to FakeApp's
    // own handling.
    tl::expected<void, std::string> register_shortcut(const std::string& shortcut) override {
        if (shortcut == kHeld)
            return tl::unexpected(std::string("the desktop refused the shortcut `Ctrl+Alt+H`"));
        return FakeApp::register_shortcut(shortcut);
    }
    static constexpr const char* kHeld = "Ctrl+Alt+H";
};

class SettingsSaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = runtime_.block_on(open_database(dir_ / "vexa-gui.db"));
        ASSERT_TRUE(opened) << opened.error().detail.value_or("");
        pool_.emplace(std::move(*opened));
        // The pool is registered up front so the save, get and reset commands can find the
        // database.
        app_.state().set_db(*pool_);
    }

    // Apart from the folder, the default record passes validation as it stands. The folder lies
    // inside the temporary directory and does not exist until a save succeeds.
    Settings valid() const {
        Settings settings;
        settings.download_dir = (dir_ / "downloads").string();
        return settings;
    }

    // A store of the page's, made now.
    Result<Settings> persist(Settings settings) {
        // The ticket is taken just before the write, so it is the newest one and no earlier writer
        // can overtake it.
        return persist(writes().take(SettingsWriter::save), std::move(settings));
    }

    Result<Settings> persist(SettingsWriteOrder::Ticket ticket, Settings settings) {
        // This overload takes an explicit ticket so a test can hold an older one and use it after
        // a newer write.
        return runtime_.block_on(persist_settings(*pool_, runtime_, writes(), ticket, std::move(settings)));
    }

    SettingsWriteOrder& writes() { return app_.state().settings_writes(); }

    // Rows come back in rowid order, so comparisons also check the order the table holds them in.
    // A failed fetch gives an empty list.
    Rows rows() {
        auto fetched = runtime_.block_on(pool_->run(
            [](Connection& c) { return c.fetch_all("SELECT key, value FROM settings ORDER BY rowid"); }));
        Rows out;
        if (!fetched) return out;
        for (const Row& row : *fetched) out.emplace_back(*row.text("key"), *row.text("value"));
        return out;
    }

    void execute(const std::string& sql) {
        auto done = runtime_.block_on(pool_->run([&](Connection& c) { return c.execute_script(sql); }));
        ASSERT_TRUE(done) << done.error().detail.value_or("");
    }

    CommandResult save(const nlohmann::ordered_json& settings) {
        // The command expects the record under a settings key, which is the shape its arguments
        // are read from.
        return runtime_.block_on(save_settings_command(app_, nlohmann::ordered_json{{"settings", settings}}));
    }

    Runtime runtime_;
    TempDir dir_{"vexa-settings-save"};
    std::optional<DbPool> pool_;
    // HOME points at the temporary folder, so a leading ~ in a download folder expands inside it.
    ScopedEnv home_{"HOME", dir_.path().string()};
    RefusingApp app_{runtime_};
};

TEST_F(SettingsSaveTest, ValidationErrorsInOrderWithExactTextsAndNothingStored) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        std::string code;
        std::string message;
    };
    const std::string prefix_example = "代理地址需要带协议前缀，例如 http://127.0.0.1:7890";
    const std::string host_example = "代理地址缺少主机或端口，例如 http://127.0.0.1:7890";
    // Several cases set a second bad field that a later rule would also reject, which shows that
    // only the earliest rule reports. For example, an empty folder together with a template
    // lacking %(ext)s gives the folder error.
    const std::vector<Case> cases = {
        {"blank folder", [](Settings& s) { s.download_dir = " \t"; }, "invalid_download_dir",
         "请选择下载目录"},
        {"blank folder before a bad template",
         [](Settings& s) {
             s.download_dir = "";
             s.output_template = "%(title)s";
         },
         "invalid_download_dir", "请选择下载目录"},
        {"blank template", [](Settings& s) { s.output_template = "  "; }, "invalid_output_template",
         "输出模板不能为空"},
        {"template without ext",
         [](Settings& s) {
             s.output_template = "%(title)s";
             // The capitalised preset would also fail, but the template rule comes first and is
             // the one reported.
             s.default_preset = "Best";
         },
         "invalid_output_template", "输出模板必须包含 %(ext)s，否则无法确定文件扩展名"},
        {"preset in capitals", [](Settings& s) { s.default_preset = "Best"; }, "invalid_preset",
         "默认画质预设不在支持范围内"},
        {"custom preset", [](Settings& s) { s.default_preset = "custom:137+140"; }, "invalid_preset",
         "默认画质预设不在支持范围内"},
        {"concurrency 0", [](Settings& s) { s.concurrency = 0; }, "invalid_concurrency",
         "并发数必须在 1–5 之间"},
        {"concurrency 6",
         [](Settings& s) {
             s.concurrency = 6;
             // The capitalised theme would also fail, but the concurrency rule comes first.
             s.theme = "Dark";
         },
         "invalid_concurrency", "并发数必须在 1–5 之间"},
        {"theme in capitals", [](Settings& s) { s.theme = "Dark"; }, "invalid_theme", "不支持的主题选项"},
        {"proxy mode", [](Settings& s) { s.proxy_mode = "auto"; }, "invalid_proxy_mode",
         "代理模式只能是直连、跟随系统或手动"},
        {"proxy without scheme in system mode", [](Settings& s) { s.proxy = "127.0.0.1:7890"; },
         "invalid_proxy", prefix_example},
        {"proxy scheme", [](Settings& s) { s.proxy = "ftp://127.0.0.1:21"; }, "invalid_proxy",
         "代理协议只支持 http / https / socks4 / socks4a / socks5 / socks5h"},
        {"proxy empty scheme", [](Settings& s) { s.proxy = "://h:1"; }, "invalid_proxy",
         "代理协议只支持 http / https / socks4 / socks4a / socks5 / socks5h"},
        {"proxy without host", [](Settings& s) { s.proxy = "http://"; }, "invalid_proxy", host_example},
        {"proxy port only", [](Settings& s) { s.proxy = "http://u:p@:8080"; }, "invalid_proxy", host_example},
        {"proxy with a blank", [](Settings& s) { s.proxy = "http://proxy lan:1"; }, "invalid_proxy",
         host_example},
        {"proxy libcurl cannot use", [](Settings& s) { s.proxy = "http://h:99999"; }, "invalid_proxy",
         "代理地址不合法: Port number was not a decimal number between 0 and 65535"},
        {"manual without proxy",
         [](Settings& s) {
             // A blank proxy counts as missing after trimming, and manual mode requires one.
             s.proxy_mode = "manual";
             s.proxy = " ";
         },
         "invalid_proxy", "手动代理模式下必须填写代理地址"},
        {"fragments 0", [](Settings& s) { s.concurrent_fragments = 0; }, "invalid_concurrent_fragments",
         "分片并发数必须在 1–10 之间"},
        {"fragments 11", [](Settings& s) { s.concurrent_fragments = 11; }, "invalid_concurrent_fragments",
         "分片并发数必须在 1–10 之间"},
        {"channel", [](Settings& s) { s.engine_channel = "beta"; }, "invalid_engine_channel",
         "引擎更新渠道只能是 stable 或 nightly"},
        {"shortcut of 65 bytes", [](Settings& s) { s.new_download_shortcut = std::string(65, 'K'); },
         "invalid_shortcut", "快捷键过长，请使用类似 Ctrl+Alt+N 的写法"},
        // Every download passes these texts to yt-dlp: a long one made every run
        // fail with "Argument list too long".
        {"folder of 4097 bytes", [](Settings& s) { s.download_dir = "/" + std::string(4096, 'd'); },
         "invalid_download_dir", "下载目录路径过长，最多 4096 字节"},
        {"template of 4097 bytes",
         [](Settings& s) { s.output_template = std::string(4090, 't') + "%(ext)s"; },
         "invalid_output_template", "输出模板过长，最多 4096 字节"},
        {"ffmpeg path of 4097 bytes", [](Settings& s) { s.ffmpeg_path = "/" + std::string(4096, 'f'); },
         "invalid_ffmpeg_path", "ffmpeg 路径过长，最多 4096 字节"},
        {"proxy of 2049 bytes", [](Settings& s) { s.proxy = "http://" + std::string(2042, 'p'); },
         "invalid_proxy", "代理地址过长，最多 2048 字节"},
        {"browser cookies of 4097 bytes",
         [](Settings& s) { s.cookies_from_browser = "firefox:" + std::string(4089, 'b'); },
         "invalid_cookies_from_browser", "浏览器 Cookie 来源过长，最多 4096 字节"},
        {"cookies file of 100,000 characters",
         [](Settings& s) { s.cookies_file = "/" + std::string(99999, 'c'); }, "invalid_cookies_file",
         "Cookie 文件路径过长，最多 4096 字节"},
        {"rate limit of 65 bytes", [](Settings& s) { s.rate_limit = std::string(65, '9'); },
         "invalid_rate_limit", "限速设置过长，最多 64 字节"},
        {"impersonate of 200 KB", [](Settings& s) { s.impersonate = std::string(200 * 1024, 'i'); },
         "invalid_impersonate", "伪装目标过长，最多 256 字节"},
        {"impersonate of 10 MB", [](Settings& s) { s.impersonate = std::string(10 * 1024 * 1024, 'i'); },
         "invalid_impersonate", "伪装目标过长，最多 256 字节"},
        {"impersonate of 86 three-byte characters",
         [](Settings& s) {
             s.impersonate.emplace();
             // 86 characters of three bytes each make 258 bytes. That is over the 256-byte limit
             // even though the text is only 86 characters long.
             for (int i = 0; i < 86; ++i) *s.impersonate += "伪";
         },
         "invalid_impersonate", "伪装目标过长，最多 256 字节"},
    };
    // Each case starts from the valid record, so only its own change can be the cause of the
    // error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = valid();
        c.change(settings);
        auto saved = persist(settings);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), new_app_error(c.code, c.message));
    }
    // No case stored a row or made the folder, so every check runs before any write or folder
    // creation.
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "downloads"));
}

// A text at its limit is kept whole, counted after trimming.
TEST_F(SettingsSaveTest, TextsAtTheirLimitsAreSaved) {
    Settings settings = valid();
    // Trimmed, this is exactly 256 bytes; the two leading blanks and the newline do not count.
    settings.impersonate = "  " + std::string(256, 'i') + "\n";
    settings.rate_limit = std::string(64, '9');
    // 1 + 4095 = 4096 bytes, the path limit.
    settings.cookies_file = "/" + std::string(4095, 'c');
    settings.cookies_from_browser = std::string(4096, 'b');
    // 7 + 2041 = 2048 bytes, the proxy limit; one more byte is refused above.
    settings.proxy = "http://" + std::string(2041, 'p');
    // 4089 + 7 = 4096 bytes, the template limit.
    settings.output_template = std::string(4089, 't') + "%(ext)s";
    auto saved = persist(settings);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->impersonate, std::string(256, 'i'));
    auto loaded = runtime_.block_on(read_settings(*pool_));
    ASSERT_TRUE(loaded);
    // What was saved reads back unchanged, so the stored text was not cut short.
    EXPECT_EQ(to_json(*loaded).dump(), to_json(*saved).dump());
}

TEST_F(SettingsSaveTest, StoresAllRowsNormalisedAndCreatesTheFolder) {
    Settings settings = valid();
    // The folder is trimmed, then ~ expands against HOME, which the fixture set to the temporary
    // folder.
    settings.download_dir = "  ~/Videos/vexa  ";
    settings.output_template = " %(title)s.%(ext)s.%(ext)s ";
    settings.proxy_mode = "manual";
    // The scheme keeps the case it was typed in; only the surrounding blanks are removed.
    settings.proxy = " HTTP://ana:pw@127.0.0.1:7890 ";
    // A blank optional text is saved as null rather than as an empty string.
    settings.cookies_file = "   ";
    settings.rate_limit = " 2M ";
    settings.concurrency = 5;
    settings.concurrent_fragments = 10;
    // 64 bytes is the shortcut limit; the 65-byte case above is refused.
    settings.new_download_shortcut = std::string(64, 'K');
    auto saved = persist(settings);
    ASSERT_TRUE(saved) << saved.error().message << " " << saved.error().detail.value_or("");

    std::string folder = (dir_ / "Videos/vexa").string();
    EXPECT_EQ(saved->download_dir, folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(saved->proxy, "HTTP://ana:pw@127.0.0.1:7890");
    EXPECT_EQ(saved->cookies_file, std::nullopt);
    // All seventeen rows are written in field order, each as its JSON text, including the fields
    // left at their defaults.
    EXPECT_EQ(rows(), (Rows{{"downloadDir", "\"" + folder + "\""},
                            {"defaultPreset", "\"best\""},
                            {"concurrency", "5"},
                            {"outputTemplate", "\"%(title)s.%(ext)s.%(ext)s\""},
                            {"ffmpegPath", "null"},
                            {"theme", "\"dark\""},
                            {"proxyMode", "\"manual\""},
                            {"proxy", "\"HTTP://ana:pw@127.0.0.1:7890\""},
                            {"cookiesFromBrowser", "null"},
                            {"cookiesFile", "null"},
                            {"rateLimit", "\"2M\""},
                            {"concurrentFragments", "10"},
                            {"impersonate", "null"},
                            {"notifyOnFinish", "true"},
                            {"engineChannel", "\"stable\""},
                            {"autoCheckUpdate", "true"},
                            {"newDownloadShortcut", "\"" + std::string(64, 'K') + "\""}}));
    auto times = runtime_.block_on(
        pool_->run([](Connection& c) { return c.fetch_all("SELECT DISTINCT updated_at FROM settings"); }));
    ASSERT_TRUE(times);
    // All rows share one updated_at value, so they were written with a single timestamp.
    EXPECT_EQ(times->size(), 1u);
    // What was stored loads back as it was answered.
    EXPECT_EQ(runtime_.block_on(read_settings(*pool_)), *saved);
}

// A download folder that is refused leaves nothing on disk: not itself,
// and none of the missing parents it would have needed.
TEST_F(SettingsSaveTest, ARefusedFolderIsNeverMade) {
    write_file(dir_ / "a-file", "x");
    struct Case {
        const char* name;
        std::string top;  // the first missing level
        std::string folder;
        std::string message;
    };
    const Case cases[] = {
        // Made, it would leave no room for a file name under it: every download would refuse it.
        {"too long for its files", "long", folder_of_length(dir_ / "long", 4085),
         "下载目录路径过长，请换一个较短的目录"},
        {"as long as a setting may be", "longest", folder_of_length(dir_ / "longest", 4096),
         "下载目录路径过长，请换一个较短的目录"},
        {"a piece longer than a name may be", "piece",
         (dir_ / "piece" / "a" / std::string(256, 'n')).string(), "下载目录不可用"},
        {"a file in the way", "a-file/sub", (dir_ / "a-file" / "sub" / "deeper").string(), "下载目录不可用"},
    };
    // These folders pass the earlier text checks but fail when made: either the full path is too
    // long, or one name part is too long, or a file blocks the way.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = valid();
        settings.download_dir = c.folder;
        auto saved = persist(settings);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().code, "invalid_download_dir");
        EXPECT_EQ(saved.error().message, c.message);
        std::error_code error;
        // Checking the first missing level shows that no parent was made either. The error_code
        // overload keeps exists from throwing on a path that is too long.
        EXPECT_FALSE(std::filesystem::exists(dir_ / c.top, error)) << "nothing is made";
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(SettingsSaveTest, FolderAndFfmpegChecks) {
    write_file(dir_ / "a-file", "x");
    auto fake_ffmpeg = dir_ / "broken-ffmpeg";
    write_file(fake_ffmpeg, "#!/bin/sh\nexit 3\n");
    // owner_all makes the script executable, so the probe runs it and sees it exit with code 3,
    // which is reported as broken rather than missing.
    std::filesystem::permissions(fake_ffmpeg, std::filesystem::perms::owner_all);

    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        std::optional<AppError> expected;  // detail compared only when given
    };
    const std::vector<Case> cases = {
        {"a file", [&](Settings& s) { s.download_dir = (dir_ / "a-file").string(); },
         new_app_error("invalid_download_dir", "下载目录不可用")},
        {"relative", [](Settings& s) { s.download_dir = "Videos"; },
         new_app_error("invalid_download_dir", "下载目录不可用")},
        {"missing ffmpeg", [&](Settings& s) { s.ffmpeg_path = (dir_ / "nope").string(); },
         with_detail(new_app_error("invalid_ffmpeg_path", "ffmpeg 路径不可用"),
                     std::string(kFfmpegSettingMissing))},
        {"broken ffmpeg", [&](Settings& s) { s.ffmpeg_path = fake_ffmpeg.string(); },
         with_detail(new_app_error("invalid_ffmpeg_path", "ffmpeg 路径不可用"),
                     std::string(kFfmpegSettingBroken))},
        {"real ffmpeg", [](Settings& s) { s.ffmpeg_path = " /usr/bin/ffmpeg "; }, std::nullopt},
        {"cookie file that does not exist", [](Settings& s) { s.cookies_file = "/nowhere/cookies.txt"; },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = valid();
        c.change(settings);
        auto saved = persist(settings);
        if (!c.expected) {
            EXPECT_TRUE(saved) << saved.error().message << saved.error().detail.value_or("");
            continue;
        }
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().code, c.expected->code);
        EXPECT_EQ(saved.error().message, c.expected->message);
        EXPECT_TRUE(saved.error().detail.has_value());
        if (c.expected->detail) {
            EXPECT_EQ(saved.error().detail, c.expected->detail);
        }
    }
    // The relative folder is refused without being created under the working directory.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "Videos"));
}

TEST_F(SettingsSaveTest, RowWritesFailingPartWayLeaveEveryRowAsItWas) {
    Settings first = valid();
    first.theme = "light";
    // The first save writes every row, so the second save updates existing rows and fires the
    // trigger.
    ASSERT_TRUE(persist(first));
    Rows before = rows();

    // The 6th row's write fails after five rows were written in the transaction.
    execute(
        "CREATE TRIGGER refuse_theme BEFORE UPDATE ON settings WHEN NEW.key = 'theme' "
        "BEGIN SELECT RAISE(ABORT, 'theme is locked'); END;");
    Settings second = valid();
    second.concurrency = 4;
    second.output_template = "%(id)s.%(ext)s";
    // Concurrency and template sit in rows written before theme. The comparison below shows their
    // updates were rolled back along with the failed one.
    second.theme = "system";
    auto saved = persist(second);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, "db_error");
    EXPECT_EQ(saved.error().message, "本地数据库操作失败");
    EXPECT_THAT(saved.error().detail.value_or(""), HasSubstr("theme is locked"));
    EXPECT_EQ(rows(), before);
}

// A writer whose turn comes after a newer one landed writes nothing and says
// which change overtook it; one made later still lands.
TEST_F(SettingsSaveTest, AWriterOvertakenByANewerOneWritesNothing) {
    struct Case {
        const char* name;
        SettingsWriter older, newer;
        std::string message, detail;
    };
    const Case cases[] = {
        {"the installer's path under a save", SettingsWriter::ffmpeg_install, SettingsWriter::save,
         "本次 ffmpeg 路径的保存没有生效：之后的修改已先保存",
         "在它写入之前，之后发起的一次设置保存已先完成，现在生效的是那次保存的设置；它没有写入任何设置"},
        {"a save under the installer's path", SettingsWriter::save, SettingsWriter::ffmpeg_install,
         "本次设置保存没有生效：之后的修改已先保存",
         "在它写入之前，之后安装的 ffmpeg 已先把路径存入设置，现在生效的是那时的设置；它没有写入任何设置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // older is taken first and newer second. newer is persisted first, so older's turn comes
        // after a newer write has landed.
        const auto older = writes().take(c.older);
        const auto newer = writes().take(c.newer);
        Settings newer_settings = valid();
        newer_settings.theme = "light";
        ASSERT_TRUE(persist(newer, newer_settings));
        const Rows stored = rows();

        Settings older_settings = valid();
        older_settings.theme = "system";
        older_settings.ffmpeg_path = "/usr/bin/ffmpeg";
        auto overtaken = persist(older, older_settings);
        ASSERT_FALSE(overtaken);
        // The error names which kind of writer overtook this one, and the table keeps the newer
        // write's rows.
        EXPECT_EQ(overtaken.error(), with_detail(new_app_error("settings_superseded", c.message), c.detail));
        EXPECT_EQ(rows(), stored);

        // Made after both: it lands.
        ASSERT_TRUE(persist(older_settings));
        EXPECT_EQ(runtime_.block_on(read_settings(*pool_))->theme, "system");
    }
}

TEST_F(SettingsSaveTest, SaveRegistersTheShortcutBeforeWritingAndKeepsEverythingOnRefusal) {
    // The queue starts with a limit of 2; successful saves and resets change it.
    auto queue = std::make_shared<JobQueue>(*pool_, runtime_.executor(), 2);
    app_.state().set_queue(queue);

    nlohmann::ordered_json wanted = to_json(valid());
    wanted["newDownloadShortcut"] = " Ctrl+Alt+N ";
    wanted["concurrency"] = 3;
    // Keys the record does not know are ignored, not rejected.
    wanted["unknownKey"] = "ignored";
    auto first = save(wanted);
    ASSERT_TRUE(first) << first.error().value.dump();
    // The answered record carries the trimmed shortcut, which is also the text that was
    // registered.
    EXPECT_EQ((*first)["newDownloadShortcut"], "Ctrl+Alt+N");
    EXPECT_THAT(app_.shortcuts(), ElementsAre("Ctrl+Alt+N"));
    EXPECT_EQ(queue->max_concurrent(), 3u);
    Rows stored = rows();

    // Held by another program: nothing is written, the old shortcut stays.
    wanted["newDownloadShortcut"] = RefusingApp::kHeld;
    wanted["concurrency"] = 5;
    auto held = save(wanted);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().value["code"], "invalid_shortcut");
    EXPECT_EQ(held.error().value["message"], "快捷键 Ctrl+Alt+H 无法注册，可能写法不支持或已被其他程序占用");
    EXPECT_THAT(app_.shortcuts(), ElementsAre("Ctrl+Alt+N"));
    EXPECT_EQ(rows(), stored);
    // The refused save's concurrency of 5 never reached the queue.
    EXPECT_EQ(queue->max_concurrent(), 3u);

    // The shortcut registers, but the save fails later: the old one comes back.
    write_file(dir_ / "a-file", "x");
    wanted["newDownloadShortcut"] = "Ctrl+Alt+M";
    // A file given as the folder fails after the new shortcut has already been registered.
    wanted["downloadDir"] = (dir_ / "a-file").string();
    auto failed = save(wanted);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().value["code"], "invalid_download_dir");
    // Registering Ctrl+Alt+M did not stick: the previous shortcut is back and the only one
    // registered.
    EXPECT_THAT(app_.shortcuts(), ElementsAre("Ctrl+Alt+N"));
    EXPECT_EQ(rows(), stored);

    // A validation failure touches nothing either.
    wanted["downloadDir"] = (dir_ / "downloads").string();
    wanted["theme"] = "Light";
    ASSERT_FALSE(save(wanted));
    EXPECT_THAT(app_.shortcuts(), ElementsAre("Ctrl+Alt+N"));

    // No shortcut: none stays registered.
    wanted["theme"] = "light";
    // A blank shortcut clears the registration and is answered as null.
    wanted["newDownloadShortcut"] = "   ";
    auto cleared = save(wanted);
    ASSERT_TRUE(cleared);
    EXPECT_EQ((*cleared)["newDownloadShortcut"], nullptr);
    EXPECT_TRUE(app_.shortcuts().empty());
    EXPECT_EQ(queue->max_concurrent(), 5u);

    // Reset: defaults, no rows, limit 2, no shortcut.
    wanted["newDownloadShortcut"] = "Ctrl+Alt+N";
    ASSERT_TRUE(save(wanted));
    // Reset takes an empty argument object. It deletes every row, sets the queue back to 2 and
    // leaves no shortcut registered.
    auto reset = runtime_.block_on(reset_settings_command(app_, nlohmann::ordered_json::object()));
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset, to_json(default_settings()));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(app_.shortcuts().empty());
    EXPECT_EQ(queue->max_concurrent(), 2u);
}

TEST_F(SettingsSaveTest, TheShellTakesTheThemeOfEverySuccessfulSaveAndOfAReset) {
    nlohmann::ordered_json wanted = to_json(valid());
    wanted["theme"] = "light";
    ASSERT_TRUE(save(wanted));
    wanted["theme"] = "system";
    ASSERT_TRUE(save(wanted));

    // Refused saves leave the window as it is.
    wanted["theme"] = "Dark";
    ASSERT_FALSE(save(wanted));
    wanted["theme"] = "dark";
    wanted["newDownloadShortcut"] = RefusingApp::kHeld;
    ASSERT_FALSE(save(wanted));
    // Only the two successful saves reached the shell; both refusals, one from validation and one
    // from the shortcut, passed nothing on.
    EXPECT_THAT(app_.themes(), ElementsAre("light", "system"));

    ASSERT_TRUE(runtime_.block_on(reset_settings_command(app_, nlohmann::ordered_json::object())));
    // Reset hands the shell the default theme.
    EXPECT_THAT(app_.themes(), ElementsAre("light", "system", "dark"));
}

TEST_F(SettingsSaveTest, ArgumentReading) {
    nlohmann::ordered_json wanted = to_json(valid());
    wanted.erase("downloadDir");
    auto missing = save(wanted);
    ASSERT_FALSE(missing);
    // A missing required field is reported while the arguments are read, as a plain string naming
    // the field and the command.
    EXPECT_EQ(missing.error().value,
              "invalid args `settings` for command `save_settings`: missing field `downloadDir`");

    wanted = to_json(valid());
    // 300 does not fit the field's u8 type, so reading the arguments fails before any validation
    // runs.
    wanted["concurrency"] = 300;
    auto too_big = save(wanted);
    ASSERT_FALSE(too_big);
    EXPECT_THAT(too_big.error().value.get<std::string>(), HasSubstr("expected u8"));

    // The seven optional texts may be left out.
    wanted = to_json(valid());
    for (const char* key : {"ffmpegPath", "proxy", "cookiesFromBrowser", "cookiesFile", "rateLimit",
                            "impersonate", "newDownloadShortcut"})
        wanted.erase(key);
    EXPECT_TRUE(save(wanted));
    // All seventeen rows are still written when the optional texts are left out.
    EXPECT_EQ(rows().size(), 17u);
}

}  // namespace
}  // namespace vexa
