#include "infrastructure/fs/mount_point.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace vexa {
namespace {

// mountinfo writes a blank, tab, line end and backslash in a path as \ and three octal digits.
std::string unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            bool octal = true;
            for (char c : digits) octal = octal && c >= '0' && c <= '7';
            if (octal) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The fifth blank-separated field of a mountinfo line.
std::string_view fifth_field(std::string_view line) {
    for (int skipped = 0; skipped < 4; ++skipped) {
        auto blank = line.find(' ');
        if (blank == std::string_view::npos) return {};
        line.remove_prefix(blank + 1);
    }
    return line.substr(0, line.find(' '));
}

}  // namespace

bool path_is_under(std::string_view path, std::string_view place) {
    if (place == "/") return !path.empty() && path.front() == '/';
    return path.starts_with(place) && (path.size() == place.size() || path[place.size()] == '/');
}

std::string mount_point_in(std::string_view mountinfo, const std::string& path) {
    std::string best = "/";
    while (!mountinfo.empty()) {
        auto end = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, end);
        mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
        std::string point = unescape(fifth_field(line));
        if (point.empty() || point.front() != '/') continue;
        if (point.size() > best.size() && path_is_under(path, point)) best = std::move(point);
    }
    return best;
}

std::string mount_point_of(const std::string& path) {
    std::ifstream table("/proc/self/mountinfo");
    if (!table) return "/";
    std::ostringstream text;
    text << table.rdbuf();
    return mount_point_in(text.str(), path);
}

}  // namespace vexa
