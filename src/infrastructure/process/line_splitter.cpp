#include "infrastructure/process/line_splitter.h"

#include <algorithm>

#include "models/text.h"

namespace vexa {
namespace {

// The longest prefix of `text` of at most `limit` bytes that does not split
// a multibyte character.
std::size_t whole_character_prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    // Step back over continuation bytes (at most three) to the lead byte.
    while (cut > 0 && limit - cut < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 ? limit : cut;
}

}  // namespace

LineSplitter::LineSplitter(std::size_t max_line_bytes)
    : max_line_bytes_(std::max<std::size_t>(max_line_bytes, 1)) {}

void LineSplitter::append(std::string_view bytes) {
    // Drop consumed lines before growing, so the buffer holds at most one
    // partial line plus the new bytes.
    if (line_start_ > 0) {
        buffer_.erase(0, line_start_);
        scanned_ -= line_start_;
        line_start_ = 0;
    }
    if (dropping_) {
        auto end = bytes.find('\n');
        if (end == std::string_view::npos) return;
        bytes.remove_prefix(end);  // the break ends the kept head
        dropping_ = false;
    }
    buffer_.append(bytes);
}

void LineSplitter::cut_partial_line() {
    std::string_view partial = std::string_view(buffer_).substr(line_start_);
    buffer_.resize(line_start_ + whole_character_prefix(partial, max_line_bytes_));
    scanned_ = buffer_.size();
    dropping_ = true;
    ++cut_lines_;
}

std::optional<std::string> LineSplitter::next_line() {
    auto end = buffer_.find('\n', scanned_);
    if (end == std::string::npos) {
        scanned_ = buffer_.size();
        if (!dropping_ && scanned_ - line_start_ > max_line_bytes_) cut_partial_line();
        return std::nullopt;
    }
    std::string_view line(buffer_.data() + line_start_, end - line_start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > max_line_bytes_) {
        line = line.substr(0, whole_character_prefix(line, max_line_bytes_));
        ++cut_lines_;
    }
    std::string text = replace_invalid_utf8(line);
    line_start_ = scanned_ = end + 1;
    return text;
}

std::optional<std::string> LineSplitter::take_rest() {
    if (line_start_ >= buffer_.size()) return std::nullopt;
    std::string_view rest = std::string_view(buffer_).substr(line_start_);
    if (rest.size() > max_line_bytes_) {
        rest = rest.substr(0, whole_character_prefix(rest, max_line_bytes_));
        ++cut_lines_;
    }
    std::string text = replace_invalid_utf8(rest);
    buffer_.clear();
    line_start_ = scanned_ = 0;
    dropping_ = false;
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
