#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// Cuts a byte stream into text lines. A line ends at "\n"; a "\r" right
// before it belongs to the break. Each line is returned as UTF-8 with every
// ill-formed sequence replaced by U+FFFD. Bytes may arrive in any chunks.
class LineSplitter {
public:
    void append(std::string_view bytes);

    // The next complete line, or nothing until more bytes arrive.
    std::optional<std::string> next_line();

    // At end of input: the last line when it had no line break. Call after
    // next_line() has run dry.
    std::optional<std::string> take_rest();

private:
    std::string buffer_;
    std::size_t line_start_ = 0;
    std::size_t scanned_ = 0;  // no "\n" in [line_start_, scanned_)
};

// Every line of a complete output, the unterminated last one included.
std::vector<std::string> split_lines(std::string_view bytes);

}  // namespace vexa
