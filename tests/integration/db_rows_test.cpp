/*
 * Integration tests check two things about rows. First, a row read in place while a statement is
 * walked gives every getter the same answer as a row kept by fetch_all. Second, getters report
 * NULLs, storage-class mismatches and unknown names as db_error results. The fixture opens a
 * connection on a SQLite file in a fresh temporary directory. Both tests run one constant query
 * that needs no tables. The answers helper turns every getter's result into a string, so two rows
 * compare in a single assertion.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/db/connection.h"
#include "infrastructure/db/sqlite_uri.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using test_support::TempDir;

// One column of every storage class, and a second row to show that a column
// found once reads each row's own value.
constexpr const char* kRows =
    "SELECT NULL AS n, 7 AS i, 2.5 AS r, 'text' AS t, x'00ff' AS b, 'first' AS t "
    "UNION ALL SELECT 'x', 8, 3.5, 'more', x'01', 'second'";

// What every getter answers for one column of one row, written out so that
// kept rows and rows read in place can be compared as a whole.
template <class AnyRow>
std::vector<std::string> answers(const AnyRow& row, const char* name) {
    // Renders a getter's result: on failure the error code and detail, with an empty detail when
    // none is held; otherwise the supplied formatter's text of the value.
    const auto show = [](const auto& result, auto value) -> std::string {
        if (!result) return "error " + result.error().code + ": " + result.error().detail.value_or("");
        return value(*result);
    };
    // Adapts a value formatter for optional getters, so a held empty optional prints "none". For
    // example, optional_integer on the NULL column n gives "none" where integer gives an error.
    const auto optional = [](auto shown) {
        return [shown](const auto& held) -> std::string { return held ? shown(*held) : "none"; };
    };
    const auto text = [](const std::string& value) { return "text " + value; };
    const auto integer = [](std::int64_t value) { return "integer " + std::to_string(value); };
    const auto real = [](double value) { return "real " + std::to_string(value); };

    // The column is looked up once and reused by the last two getters, so a Column handle must
    // answer as the name does. For "absent", the lookup itself has to carry the "no column found"
    // failure through to those getters.
    const Column column = row.column(name);
    return {show(row.text(name), text),       show(row.optional_text(name), optional(text)),
            show(row.integer(name), integer), show(row.optional_integer(name), optional(integer)),
            show(row.real(name), real),       show(row.optional_real(name), optional(real)),
            show(row.text(column), text),     show(row.optional_integer(column), optional(integer))};
}

class RowReadingTest : public ::testing::Test {
  protected:
    // dir_ is declared before connection_, so the temporary directory exists before this
    // initializer opens the database file inside it.
    RowReadingTest() : connection_(*Connection::open({sqlite_file_uri(dir_ / "rows.db")})) {}

    TempDir dir_{"vexa-db-rows"};
    Connection connection_;
};

TEST_F(RowReadingTest, RowsReadInPlaceAnswerAsKeptRows) {
    auto kept = connection_.fetch_all(kRows);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 2u);

    std::size_t index = 0;
    auto walked = connection_.for_each_row(kRows, {}, [&](const StatementRow& row) -> Result<void> {
        // "absent" is included so that the failure answers must also agree between kept rows and
        // rows read in place.
        for (const char* name : {"n", "i", "r", "t", "b", "absent"}) {
            SCOPED_TRACE(testing::Message() << "row " << index << ", column " << name);
            EXPECT_EQ(answers(row, name), answers((*kept)[index], name));
        }
        // index pairs each streamed row with the kept row at the same position. The check that it
        // ends at 2 proves the callback saw both rows.
        ++index;
        return {};
    });
    ASSERT_TRUE(walked);
    EXPECT_EQ(index, 2u);
}

TEST_F(RowReadingTest, GettersFailWithTheDatabaseErrorOfTheColumn) {
    auto kept = connection_.fetch_all(kRows);
    ASSERT_TRUE(kept);
    // The first row has n as NULL, so each plain getter fails on it and each optional getter
    // yields none.
    const Row& row = kept->front();

    EXPECT_EQ(answers(row, "n"),
              (std::vector<std::string>{
                  "error db_error: error occurred while decoding column \"n\": expected TEXT, "
                  "found NULL",
                  "none",
                  "error db_error: error occurred while decoding column \"n\": expected "
                  "INTEGER, found NULL",
                  "none",
                  "error db_error: error occurred while decoding column \"n\": expected REAL, "
                  "found NULL",
                  "none",
                  "error db_error: error occurred while decoding column \"n\": expected TEXT, "
                  "found NULL",
                  "none",
              }));
    // The first of two columns with one name; another storage class is not converted.
    EXPECT_EQ(row.text("t"), "text");
    EXPECT_EQ(row.integer("t").error().detail,
              "error occurred while decoding column \"t\": expected INTEGER, found TEXT");
    EXPECT_EQ(row.text("b").error().detail,
              "error occurred while decoding column \"b\": expected TEXT, found BLOB");
    EXPECT_EQ(row.real("i").error().detail,
              "error occurred while decoding column \"i\": expected REAL, found INTEGER");
    // An optional getter covers only a NULL value, not a missing column, so an unknown name still
    // fails.
    EXPECT_EQ(row.optional_text("absent").error().detail, "no column found for name: absent");
    EXPECT_EQ(row.optional_integer(row.column("absent")).error().detail, "no column found for name: absent");
}

}  // namespace
}  // namespace vexa
