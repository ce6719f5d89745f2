#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexa {

// A BLOB as stored; kept apart from text so that storage classes stay visible.
struct SqlBlob {
    std::vector<std::uint8_t> bytes;
    bool operator==(const SqlBlob&) const = default;
};

// One stored value with its SQLite storage class: NULL, INTEGER, REAL, TEXT or
// BLOB.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, SqlBlob>;

// A "?" parameter of a statement. Converts implicitly from the C++ types the
// statements bind, so a call reads `{id, now_millis()}`.
class SqlParam {
  public:
    SqlParam() = default;
    SqlParam(std::nullopt_t) {}
    SqlParam(std::nullptr_t) {}

    template <std::integral Integer>
    requires(!std::same_as<Integer, bool>) SqlParam(Integer value)
        : value_(static_cast<std::int64_t>(value)) {}

    SqlParam(bool value) : value_(std::int64_t{value ? 1 : 0}) {}
    SqlParam(double value) : value_(value) {}
    SqlParam(std::string value) : value_(std::move(value)) {}
    SqlParam(std::string_view value) : value_(std::string(value)) {}
    SqlParam(const char* value) : value_(std::string(value)) {}
    SqlParam(SqlBlob value) : value_(std::move(value)) {}

    template <class T>
    SqlParam(const std::optional<T>& value) {
        if (value) *this = SqlParam(*value);
    }

    const SqlValue& value() const { return value_; }

  private:
    SqlValue value_;
};

}  // namespace vexa
