#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vexa {

// Writes one diagnostic line, "[area] text", to standard error. `area` names
// the part of the program that speaks ("queue", "update"). Line breaks inside
// `text` become spaces, so one call is always one line. Safe from any thread:
// the line goes out in one write and never mixes with another thread's.
void log_line(std::string_view area, std::string_view text) noexcept;

// The message of a caught exception, or "unknown exception" for one that is
// not a std::exception.
std::string exception_text(std::exception_ptr error);

// For an exception stopped at a boundary (a task, a callback):
// "[area] `subject` failed: message".
void log_exception(std::string_view area, std::string_view subject, std::exception_ptr error) noexcept;

}  // namespace vexa
