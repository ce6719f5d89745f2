#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "commands/thumbnail_commands.h"
#include "infrastructure/db/database.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/thumbnail/thumbnail_cache.h"
#include "support/fake_app.h"
#include "support/media_server.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using Json = nlohmann::ordered_json;
using test_support::FakeApp;
using test_support::MediaServer;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// One start of the program: its runtime, database and data folder.
struct Program {
    explicit Program(const std::filesystem::path& data_dir) {
        auto opened = runtime.block_on(open_database(data_dir / "vexa-gui.db"));
        if (!opened) throw std::runtime_error(opened.error().message);
        app.state().set_db(std::move(*opened));
        app.set_app_data_dir(data_dir);
    }

    Json thumbnail(const std::string& url) {
        auto answer = runtime.block_on(get_thumbnail_command(app, Json{{"url", url}}));
        if (!answer) throw std::runtime_error(answer.error().value.dump());
        return *answer;
    }

    Runtime runtime;
    FakeApp app{runtime};
};

class ThumbnailTest : public ::testing::Test {
  protected:
    std::filesystem::path cache_file(const std::string& url) {
        return thumbnail_cache_path(data_ / "thumbnails", url);
    }

    TempDir data_{"vexa-thumbs"};
};

TEST_F(ThumbnailTest, FetchedOnceThenServedFromTheCacheAcrossRestarts) {
    std::string url;
    std::string data_url;
    {
        MediaServer server;
        url = server.url("/thumb.jpg");
        Program program(data_.path());
        Json first = program.thumbnail("  " + url + "\n");
        ASSERT_TRUE(first.is_string());
        data_url = first.get<std::string>();
        EXPECT_TRUE(data_url.starts_with("data:image/jpeg;base64,/9j/")) << data_url.substr(0, 40);
        EXPECT_EQ(read_file(cache_file(url)), data_url);
        EXPECT_EQ(test_support::file_mode(data_ / "thumbnails"), 0700);
    }
    // The server is gone: only the cache can answer now.
    Program same(data_.path());
    EXPECT_EQ(same.thumbnail(url), data_url);
    Program restarted(data_.path());
    EXPECT_EQ(restarted.thumbnail(url), data_url);
}

TEST_F(ThumbnailTest, WhatIsNotCached) {
    MediaServer server;
    Program program(data_.path());

    // A page served with 200 still answers (with the fallback type), but is not kept.
    Json page = program.thumbnail(server.url("/nomedia.html"));
    ASSERT_TRUE(page.is_string());
    EXPECT_TRUE(page.get<std::string>().starts_with("data:image/jpeg;base64,PCFET0NUWVBF")) << page;
    EXPECT_FALSE(std::filesystem::exists(cache_file(server.url("/nomedia.html"))));

    for (const char* path : {"/status/404", "/status/500", "/sized/8388609.mp4"}) {
        EXPECT_TRUE(program.thumbnail(server.url(path)).is_null()) << path;
        EXPECT_FALSE(std::filesystem::exists(cache_file(server.url(path)))) << path;
    }
    Json largest = program.thumbnail(server.url("/sized/8388608.mp4"));
    ASSERT_TRUE(largest.is_string());
    EXPECT_EQ(largest.get<std::string>().size(),
              std::string("data:image/jpeg;base64,").size() + 8388608 / 3 * 4 + 4);
}

TEST_F(ThumbnailTest, OtherSchemesAnswerNullWithoutTouchingTheCache) {
    Program program(data_.path());
    for (const char* url :
         {"", "   ", "HTTP://127.0.0.1/a.jpg", "file:///etc/hostname", "ftp://127.0.0.1/a.jpg"})
        EXPECT_TRUE(program.thumbnail(url).is_null()) << url;
    EXPECT_FALSE(std::filesystem::exists(data_ / "thumbnails"));
}

TEST_F(ThumbnailTest, InvalidEntryIsReplaced) {
    MediaServer server;
    const auto url = server.url("/thumb.jpg");
    std::filesystem::create_directories(data_ / "thumbnails");
    write_file(cache_file(url), "not a data url");
    Program program(data_.path());
    Json answer = program.thumbnail(url);
    ASSERT_TRUE(answer.is_string());
    EXPECT_EQ(read_file(cache_file(url)), answer.get<std::string>());
}

TEST_F(ThumbnailTest, UnusableManualProxyAnswersNull) {
    MediaServer server;
    Program program(data_.path());
    auto db = *program.app.state().db();
    auto stored = program.runtime.block_on(db.run([](Connection& c) {
        return c.execute_script(R"(INSERT INTO settings VALUES ('proxyMode', '"manual"', 0);
                                   INSERT INTO settings VALUES ('proxy', '"http://[::1"', 0);)");
    }));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(program.thumbnail(server.url("/thumb.jpg")).is_null());
}

}  // namespace
}  // namespace vexa
