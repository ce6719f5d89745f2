#include "infrastructure/log/log.h"

#include <fmt/format.h>

#include <cstdio>

namespace vexa {

void log_line(std::string_view area, std::string_view text) noexcept {
    try {
        std::string line = fmt::format("[{}] {}", area, text);
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        line += '\n';
        // stdio holds the stream's lock for the whole call.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // No memory for the line: it is lost, the caller goes on.
    }
}

std::string exception_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void log_exception(std::string_view area, std::string_view subject, std::exception_ptr error) noexcept {
    try {
        log_line(area, fmt::format("{} failed: {}", subject, exception_text(error)));
    } catch (...) {
        // As in log_line: without memory the line is lost.
    }
}

}  // namespace vexa
