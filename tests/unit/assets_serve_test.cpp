/*
 * Checks serve_asset and lookup_asset against tables of brotli-compressed files built while the
 * test runs. brotli() compresses a text, TestTable keeps keys and bytes alive behind the
 * AssetTable it hands out, and stored_page() builds one table that every parameterized request
 * shares. The cases show how a request path resolves to a stored file, that anything unresolved or
 * undecodable falls back to the entry page typed as HTML, and that a missing entry page gives a
 * plain-text 500.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/assets/asset_table.h"

namespace vexa {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes brotli(std::string_view text) {
    // BrotliEncoderMaxCompressedSize bounds the output, so one buffer is enough; size goes in as
    // that capacity and comes back as the number of bytes written, which the resize below keeps.
    Bytes out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    bool done =
        BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                              reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    EXPECT_TRUE(done);
    out.resize(size);
    return out;
}

Bytes raw(std::string_view bytes) { return Bytes(bytes.begin(), bytes.end()); }

// An asset table built at test time; it owns the keys and bytes its entries point to.
class TestTable {
  public:
    // files_ is declared first, so it is filled before the loop stores entries that refer to its
    // keys and bytes.
    TestTable(std::initializer_list<std::pair<std::string, Bytes>> files) : files_(files) {
        for (const auto& [key, bytes] : files_) assets_.push_back(StoredAsset{key, bytes});
    }
    // A copy's assets_ would still point into the source's files_, so copying is ruled out.
    TestTable(const TestTable&) = delete;
    TestTable& operator=(const TestTable&) = delete;

    AssetTable table() const { return assets_; }

  private:
    const std::vector<std::pair<std::string, Bytes>> files_;
    std::vector<StoredAsset> assets_;
};

// Deterministic text that compresses poorly enough to span many 4,096-byte blocks on both sides.
std::string varied_text(std::size_t size) {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789 \n{}();=+-ABCXYZ";
    std::string text;
    text.reserve(size);
    std::uint32_t state = 12345;
    while (text.size() < size) {
        // One linear congruential step; the character is taken from the bits above 16, which vary
        // more than the low ones.
        state = state * 1664525u + 1013904223u;
        text.push_back(kAlphabet[(state >> 16) % kAlphabet.size()]);
        // After every 997th byte a run of multi-byte UTF-8 text is appended, which can overshoot
        // size; the resize below trims the excess, possibly mid-character, since the tests compare
        // bytes.
        if (text.size() % 997 == 0) text += "下载队列";
    }
    text.resize(size);
    return text;
}

const std::string kEntryPage = "<!doctype html><html lang=\"zh-CN\"><title>Vexa GUI</title></html>";
const std::string kScript = "console.log('vexa')";
const std::string kStyle = "body{margin:0}";

// A function-local static, built on first use and then shared by every request case.
const TestTable& stored_page() {
    static const TestTable table{
        {"/index.html", brotli(kEntryPage)},
        {"/assets/x.js", brotli(kScript)},
        {"/assets/app.css", brotli(kStyle)},
        {"/assets/empty.css", brotli("")},
        {"/about.html", brotli("about page")},
        {"/docs/index.html", brotli("docs page")},
        {"/broken.js", raw("this is not brotli at all")},
        {"/nothing.js", raw("")},
        {"/truncated.js",
         [] {
             // A stream that spans many blocks is cut to half its length, so the bytes begin as
             // valid brotli and end early.
             Bytes whole = brotli(varied_text(20000));
             whole.resize(whole.size() / 2);
             return whole;
         }()},
    };
    return table;
}

struct ServeCase {
    const char* request;
    std::string content_type;
    std::string body;
};

void PrintTo(const ServeCase& c, std::ostream* os) { *os << '"' << c.request << '"'; }

class ServeStoredPage : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeStoredPage, AnswersTheFileOrTheEntryPage) {
    const ServeCase& c = GetParam();
    AssetResponse response = serve_asset(stored_page().table(), c.request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(response.body, c.body);
}

// Each row sends one request to the shared table; "/assets/x.js#h?v=1" still gives the script, so
// the path ends at the first '?' or '#', and "/about" and "/docs" find "/about.html" and
// "/docs/index.html".
INSTANTIATE_TEST_SUITE_P(
    Requests, ServeStoredPage,
    ::testing::Values(
        ServeCase{"", "text/html", kEntryPage}, ServeCase{"/", "text/html", kEntryPage},
        ServeCase{"/index.html", "text/html", kEntryPage},
        ServeCase{"/assets/x.js", "text/javascript", kScript},
        ServeCase{"/assets/x.js?v=1#h", "text/javascript", kScript},
        ServeCase{"/assets/x.js#h?v=1", "text/javascript", kScript},
        ServeCase{"/assets/app.css", "text/css", kStyle}, ServeCase{"/assets/empty.css", "text/css", ""},
        ServeCase{"/assets/x.js/", "text/javascript", kScript},
        ServeCase{"/assets/%78.js", "text/javascript", kScript},
        ServeCase{"/assets%2Fx.js", "text/javascript", kScript},
        ServeCase{"/assets\\x.js", "text/javascript", kScript},
        ServeCase{"/about", "text/html", "about page"}, ServeCase{"/docs", "text/html", "docs page"},
        ServeCase{"/docs/", "text/html", "docs page"},
        // Paths that name no stored file get the entry page, typed as HTML.
        ServeCase{"/queue", "text/html", kEntryPage},
        ServeCase{"/settings?tab=proxy", "text/html", kEntryPage},
        ServeCase{"/assets/missing.js", "text/html", kEntryPage}, ServeCase{"/%", "text/html", kEntryPage},
        ServeCase{"/assets/%7", "text/html", kEntryPage},
        // Stored bytes that do not decode count as missing.
        ServeCase{"/broken.js", "text/html", kEntryPage}, ServeCase{"/nothing.js", "text/html", kEntryPage},
        ServeCase{"/truncated.js", "text/html", kEntryPage}));

TEST(ServeAsset, AnswersServerErrorWhenEvenTheEntryPageIsMissing) {
    TestTable without_entry{{"/assets/x.js", brotli(kScript)}};
    struct Case {
        const char* request;
        std::string body;
    };
    // The 500 body names the path without its leading slash, and an empty or "/" request names
    // index.html.
    for (const Case& c : {Case{"/queue", "asset not found: queue"}, Case{"", "asset not found: index.html"},
                          Case{"/", "asset not found: index.html"}}) {
        SCOPED_TRACE(c.request);
        AssetResponse response = serve_asset(without_entry.table(), c.request);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.content_type, "text/plain");
        EXPECT_EQ(response.body, c.body);
    }
    EXPECT_EQ(serve_asset(without_entry.table(), "/assets/x.js").status, 200);
}

TEST(ServeAsset, AnEntryPageThatDoesNotDecodeIsMissingToo) {
    // Plain "<html>" is not brotli, so the entry page fails to decode.
    TestTable broken_entry{{"/index.html", raw("<html>")}};
    EXPECT_EQ(serve_asset(broken_entry.table(), "/").status, 500);
}

// Unlike serve_asset, lookup takes the key as given: it adds no extension or slash and folds no
// case, and undecodable bytes give nullopt.
TEST(LookupAsset, MatchesTheKeyExactly) {
    AssetTable table = stored_page().table();
    EXPECT_EQ(lookup_asset(table, "/assets/x.js"), kScript);
    EXPECT_EQ(lookup_asset(table, "/about"), std::nullopt);
    EXPECT_EQ(lookup_asset(table, "assets/x.js"), std::nullopt);
    EXPECT_EQ(lookup_asset(table, "/ASSETS/X.JS"), std::nullopt);
    EXPECT_EQ(lookup_asset(table, "/broken.js"), std::nullopt);
}

TEST(LookupAsset, LargeFilesRoundTripExactly) {
    std::string text = varied_text(100 * 1024);
    std::string binary;
    std::uint32_t state = 99;
    for (std::size_t i = 0; i < 70000; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte of each state reaches every byte value, NUL included.
        binary.push_back(static_cast<char>(state >> 24));
    }
    TestTable table{{"/assets/big.js", brotli(text)}, {"/assets/big.png", brotli(binary)}};
    // Guarantees that the compressed text is larger than one 4,096-byte block.
    ASSERT_GT(brotli(text).size(), 4096u);

    EXPECT_EQ(lookup_asset(table.table(), "/assets/big.js"), text);
    EXPECT_EQ(lookup_asset(table.table(), "/assets/big.png"), binary);
    EXPECT_EQ(serve_asset(table.table(), "/assets/big.js?v=2").body, text);
}

}  // namespace
}  // namespace vexa
