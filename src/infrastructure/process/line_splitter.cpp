#include "infrastructure/process/line_splitter.h"

#include "models/text.h"

namespace vexa {

void LineSplitter::append(std::string_view bytes) {
    // Drop consumed lines before growing, so the buffer holds at most one
    // partial line plus the new bytes.
    if (line_start_ > 0) {
        buffer_.erase(0, line_start_);
        scanned_ -= line_start_;
        line_start_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<std::string> LineSplitter::next_line() {
    auto end = buffer_.find('\n', scanned_);
    if (end == std::string::npos) {
        scanned_ = buffer_.size();
        return std::nullopt;
    }
    std::string_view line(buffer_.data() + line_start_, end - line_start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string text = replace_invalid_utf8(line);
    line_start_ = scanned_ = end + 1;
    return text;
}

std::optional<std::string> LineSplitter::take_rest() {
    if (line_start_ >= buffer_.size()) return std::nullopt;
    std::string text = replace_invalid_utf8(std::string_view(buffer_).substr(line_start_));
    buffer_.clear();
    line_start_ = scanned_ = 0;
    return text;
}

std::vector<std::string> split_lines(std::string_view bytes) {
    LineSplitter splitter;
    splitter.append(bytes);
    std::vector<std::string> lines;
    while (auto line = splitter.next_line()) lines.push_back(std::move(*line));
    if (auto rest = splitter.take_rest()) lines.push_back(std::move(*rest));
    return lines;
}

}  // namespace vexa
