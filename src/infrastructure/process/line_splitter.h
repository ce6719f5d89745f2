#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// Longest line a reader keeps unless told otherwise. A child that prints
// more without a break would otherwise grow the buffer without bound.
inline constexpr std::size_t kDefaultMaxLineBytes = 1024 * 1024;

// Cuts a byte stream into text lines. A line ends at "\n"; a "\r" right
// before it belongs to the break. Each line is returned as UTF-8 with every
// ill-formed sequence replaced by U+FFFD. Bytes may arrive in any chunks.
//
// A line longer than `max_line_bytes` is cut: its first bytes (up to the
// last whole character within the limit) are kept and returned as the line,
// the rest up to its break is dropped as it arrives.
class LineSplitter {
  public:
    explicit LineSplitter(std::size_t max_line_bytes = kDefaultMaxLineBytes);

    void append(std::string_view bytes);

    // The next complete line, or nothing until more bytes arrive.
    std::optional<std::string> next_line();

    // At end of input: the last line when it had no line break. Call after
    // next_line() has run dry.
    std::optional<std::string> take_rest();

    // How many lines were cut so far.
    std::size_t cut_lines() const { return cut_lines_; }

  private:
    // Keeps the allowed head of the partial line and starts dropping.
    void cut_partial_line();

    std::size_t max_line_bytes_;
    std::string buffer_;
    std::size_t line_start_ = 0;
    std::size_t scanned_ = 0;  // no "\n" in [line_start_, scanned_)
    bool dropping_ = false;    // the partial line was cut; skip to its break
    std::size_t cut_lines_ = 0;
};

// Every line of a complete output, the unterminated last one included.
std::vector<std::string> split_lines(std::string_view bytes);

}  // namespace vexa
