/*
 * Turns yt-dlp's output bytes into classified lines. CappedLineSplitter cuts a byte stream into
 * lines no longer than its cap; normalize_output_line strips CRs and a byte order mark, trims long
 * lines on a UTF-8 boundary and rejects invalid UTF-8; parse_output_line sorts the text by its
 * first word into progress, file, filter, video or ordinary lines. Progress JSON is read by a
 * streaming SAX reader that keeps seven top-level fields, while other payloads go through
 * parse_json refusing lone surrogates. StderrCollector normalizes standard error the same way,
 * pulls out embedded post-processing progress markers and keeps the remaining text up to a size
 * cap.
 */
#include "infrastructure/engine/output_line.h"

#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "infrastructure/engine/download_args.h"
#include "models/json_reader.h"
#include "models/text.h"

namespace vexa {
namespace {

// Removed only at the very start of a line.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Matched against a lower-cased copy of the line, so any letter case of the phrase counts.
constexpr std::string_view kArchivePhrase = "has already been recorded in the archive";

// UTF-8 continuation bytes have the form 10xxxxxx.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The longest prefix of at most `limit` bytes that does not split a character.
std::string_view cut_on_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Starts at byte `limit`, the first one left out, and steps back while it continues a
    // character; a 3-byte character at bytes 9–11 with limit 10 gives end 9, cutting before its
    // lead byte.
    std::size_t end = limit;
    while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

// Only JSON integers of 0 or more pass; floats such as 12.0 and negative numbers give nothing.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::ordered_json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

// Rounds half away from zero into an unsigned value; negative gives 0, too large the maximum.
std::uint64_t round_to_u64(double value) {
    // The negated test also sends NaN to 0.
    if (!(value > 0)) return 0;
    double rounded = std::round(value);
    // 2^64−1 as a double rounds to 2^64, so anything at or above it saturates and the cast below
    // stays in range.
    if (rounded >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

// A path that yt-dlp could not decode holds lone surrogates (Python's
// escapes of its bytes): read with U+FFFD it would name another file.
std::optional<nlohmann::ordered_json> json_rest(std::string_view rest) {
    // A syntax error also gives nothing; callers then treat the line as not matching its marker.
    auto parsed = parse_json(rest, LoneSurrogates::refuse);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// The end of the JSON object that starts `text`, or npos.
std::size_t object_end(std::string_view text) {
    // Counts nesting of braces and brackets outside strings and skips the byte after a backslash
    // inside them; it only finds where the outer object closes and does not validate: "{\"a\":[1]}
    // x" returns 9.
    if (text.empty() || text.front() != '{') return std::string_view::npos;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<std::string> normalize_output_line(const RawLine& line) {
    std::string_view text = line.bytes;
    // Trailing CRs are dropped only from lines that ended naturally; a cut line's end is the cap,
    // not the line's end.
    if (!line.cut) {
        while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    }
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    // Both a line the splitter cut and one over the cap here are trimmed and then marked with the
    // suffix.
    const bool too_long = line.cut || text.size() > kMaxOutputLineBytes;
    if (too_long) text = cut_on_boundary(text, kMaxOutputLineBytes);
    // Checked after the trim, which never splits a character, so any invalid byte left rejects the
    // whole line.
    if (!is_valid_utf8(text)) return std::nullopt;
    std::string out(text);
    if (too_long) out += kCutLineSuffix;
    return out;
}

namespace {

// The progress of an object whose fields `get` looks up by name.
template <class Lookup>
JobProgress progress_from_fields(Lookup get) {
    // Shared by the tree reader and the SAX reader; `get` returns a pointer to a field's value or
    // null when absent.
    JobProgress progress;
    if (auto* v = get("downloaded_bytes")) progress.downloaded_bytes = non_negative_integer(*v);
    if (auto* v = get("total_bytes")) progress.total_bytes = non_negative_integer(*v);
    // The estimate is used only when total_bytes is missing or not a non-negative integer.
    if (!progress.total_bytes) {
        // HLS and fragment downloads only estimate, often with a fraction.
        if (auto* v = get("total_bytes_estimate"); v && v->is_number()) {
            double estimate = v->template get<double>();
            if (std::isfinite(estimate) && estimate >= 0) progress.total_bytes = round_to_u64(estimate);
        }
    }
    // A numeric _percent wins; otherwise it is derived, e.g. 512 of 2048 bytes gives 25.0, and a
    // total of 0 gives no percent.
    std::optional<double> percent;
    if (auto* v = get("_percent"); v && v->is_number()) {
        percent = v->template get<double>();
    } else if (progress.downloaded_bytes && progress.total_bytes && *progress.total_bytes != 0) {
        percent = static_cast<double>(*progress.downloaded_bytes) /
                  static_cast<double>(*progress.total_bytes) * 100.0;
    }
    // Clamped to 0–100 and rounded to one decimal: 33.3333 gives 33.3, 104 gives 100.
    if (percent) progress.percent = std::round(std::clamp(*percent, 0.0, 100.0) * 10.0) / 10.0;
    if (auto* v = get("speed"); v && v->is_number()) progress.speed = v->template get<double>();
    // Fractional seconds are rounded; negative gives 0.
    if (auto* v = get("eta"); v && v->is_number()) progress.eta = round_to_u64(v->template get<double>());
    if (auto* v = get("filename"); v && v->is_string()) progress.filename = v->template get<std::string>();
    return progress;
}

// The order matters: ProgressFieldReader stores each field's value at its index here.
constexpr std::array<std::string_view, 7> kProgressFields = {
    "downloaded_bytes", "total_bytes", "total_bytes_estimate", "_percent", "speed", "eta", "filename"};

// Reads a progress object straight from its text, keeping only the fields
// above: yt-dlp prints one per downloaded block, and a whole document tree of
// the object (with its key checks) cost several times what these fields need.
// Accepts exactly the texts parse_json accepts with LoneSurrogates::refuse,
// duplicate keys at any depth included.
class ProgressFieldReader : public nlohmann::json_sax<nlohmann::ordered_json> {
  public:
    using Json = nlohmann::ordered_json;

    // Every scalar event goes through take, which keeps it only as the direct value of a wanted
    // root key.
    bool null() override { return take(Json()); }
    bool boolean(bool value) override { return take(Json(value)); }
    bool number_integer(number_integer_t value) override { return take(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return take(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return take(Json(value)); }
    bool string(string_t& value) override { return take(Json(std::move(value))); }
    bool binary(binary_t&) override { return take(Json()); }

    // Depth 1 is the root, so only a root object sets root_is_object_; clearing field_ means a
    // wanted key holding an object or array stores nothing.
    bool start_object(std::size_t) override {
        object_keys_.emplace_back();
        ++depth_;
        if (depth_ == 1) root_is_object_ = true;
        field_ = -1;
        return true;
    }
    // Drops this object's key set, so siblings and parents keep their own.
    bool end_object() override {
        object_keys_.pop_back();
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        field_ = -1;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    // Each open object has its own key set, so the same key in two different objects is allowed.
    bool key(string_t& name) override {
        // A repeated key makes the text unreadable, as parse_json has it.
        if (object_keys_.empty() || !object_keys_.back().insert(name).second) return false;
        field_ = -1;
        // Only root keys are matched; the same names deeper down are ignored.
        if (depth_ == 1)
            for (std::size_t i = 0; i < kProgressFields.size(); ++i)
                if (kProgressFields[i] == name) field_ = static_cast<int>(i);
        return true;
    }
    // Returning false makes sax_parse stop and report failure.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    // A valid root that is not an object, such as a number or array, gives empty progress rather
    // than nothing.
    JobProgress progress() const {
        if (!root_is_object_) return JobProgress{};
        return progress_from_fields([this](std::string_view name) -> const Json* {
            for (std::size_t i = 0; i < kProgressFields.size(); ++i)
                if (kProgressFields[i] == name) return values_[i] ? &*values_[i] : nullptr;
            return nullptr;
        });
    }

  private:
    // Clearing field_ after each value means a later value at depth 1 needs a new matching key
    // before it is stored.
    bool take(Json value) {
        if (depth_ == 1 && field_ >= 0) values_[static_cast<std::size_t>(field_)] = std::move(value);
        field_ = -1;
        return true;
    }

    int depth_ = 0;
    int field_ = -1;  // which of kProgressFields the next top-level value is
    bool root_is_object_ = false;
    // One key set per open object, innermost last, for refusing repeated keys.
    std::vector<std::set<std::string>> object_keys_;
    // Indexed like kProgressFields; empty when the field was absent or held an object or array.
    std::array<std::optional<Json>, kProgressFields.size()> values_;
};

}  // namespace

// The same field rules as the text reader, applied to a parsed tree; a non-object gives empty
// progress.
JobProgress read_progress(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return JobProgress{};
    return progress_from_fields([&](const char* key) -> const nlohmann::ordered_json* {
        auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    });
}

std::optional<JobProgress> read_progress_text(std::string_view text) {
    ProgressFieldReader reader;
    // A syntax error or repeated key gives nothing, which parse_output_line treats as an ordinary
    // line.
    if (!nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
    return reader.progress();
}

namespace {

// ["extractor","id","page","path",turn,"format id"]: texts (the page and the
// format id may be null) and the turn's number from 1.
std::optional<VideoLine> video_line(std::string_view rest) {
    // E.g. ["ex","id1",null,"/tmp/a.mp4",2,"137"] gives an empty page, turn 2 and format id "137".
    auto value = json_rest(rest);
    if (!value || !value->is_array() || value->size() != 6) return std::nullopt;
    const auto& items = *value;
    if (!items[0].is_string() || !items[1].is_string() || !items[3].is_string()) return std::nullopt;
    if (!items[2].is_string() && !items[2].is_null()) return std::nullopt;
    // The turn must be a non-negative JSON integer, so -1 and 1.0 fail here; 0 and values above
    // 2^32−1 fail below.
    if (!items[4].is_number_unsigned()) return std::nullopt;
    if (!items[5].is_string() && !items[5].is_null()) return std::nullopt;
    const auto turn = items[4].get<std::uint64_t>();
    if (turn == 0 || turn > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    VideoLine line{items[0].get<std::string>(),
                   items[1].get<std::string>(),
                   items[2].is_string() ? items[2].get<std::string>() : std::string(),
                   items[3].get<std::string>(),
                   static_cast<std::uint32_t>(turn),
                   items[5].is_string() ? items[5].get<std::string>() : std::string()};
    // Empty extractor, id or path are refused even though they are strings.
    if (line.extractor.empty() || line.id.empty() || line.path.empty()) return std::nullopt;
    return line;
}

}  // namespace

ClassifiedLine parse_output_line(std::string text) {
    // An ordinary line also records whether it mentions the archive phrase.
    auto ordinary = [](std::string line) {
        bool hit = ascii_lower(line).find(kArchivePhrase) != std::string::npos;
        return ClassifiedLine{std::move(line), OrdinaryLine{hit}};
    };
    // The marker is the text before the first space; a line without a space is never a marker
    // line.
    auto blank = text.find(' ');
    if (blank == std::string::npos) return ordinary(std::move(text));
    std::string_view marker = std::string_view(text).substr(0, blank);
    std::string_view rest = std::string_view(text).substr(blank + 1);

    if (marker == kDownloadMarker || marker == kPostprocessMarker) {
        auto progress = read_progress_text(rest);
        // A malformed progress payload keeps the line as ordinary text.
        if (!progress) return ordinary(std::move(text));
        auto phase = marker == kDownloadMarker ? ProgressPhase::downloading : ProgressPhase::postprocessing;
        return ClassifiedLine{std::move(text), ProgressLine{phase, std::move(*progress)}};
    }
    if (marker == kFileMarker) {
        auto value = json_rest(rest);
        if (!value || !value->is_string()) return ordinary(std::move(text));
        auto path = value->get<std::string>();
        return ClassifiedLine{std::move(text), FileLine{std::move(path)}};
    }
    if (marker == kFilterMarker) {
        // Any valid JSON is accepted and its value is dropped; only its validity decides.
        if (!json_rest(rest)) return ordinary(std::move(text));
        return ClassifiedLine{std::move(text), FilterLine{}};
    }
    if (marker == kVideoMarker) {
        // Never ordinary: yt-dlp waits at the gate after it.
        auto video = video_line(rest);
        // An unreadable payload yields an empty VideoLine rather than an ordinary line.
        return ClassifiedLine{std::move(text), video ? std::move(*video) : VideoLine{}};
    }
    return ordinary(std::move(text));
}

void CappedLineSplitter::append(std::string_view bytes) {
    // Once every ready line has been taken the queue is emptied, so it does not grow over a long
    // run; unread lines are kept.
    if (next_ > 0 && next_ == ready_.size()) {
        ready_.clear();
        next_ = 0;
    }
    while (!bytes.empty()) {
        auto end = bytes.find('\n');
        std::string_view piece = bytes.substr(0, end);
        has_current_ = true;
        // Bytes past the cap are dropped and the line marked cut, but the newline search goes on,
        // so the next line starts in step: cap 4, current "ab", piece "cdef" keeps "abcd" and sets
        // cut.
        std::size_t room = max_bytes_ > current_.bytes.size() ? max_bytes_ - current_.bytes.size() : 0;
        if (piece.size() > room) {
            current_.bytes.append(piece.substr(0, room));
            current_.cut = true;
        } else {
            current_.bytes.append(piece);
        }
        if (end == std::string_view::npos) break;
        // One CR before the newline is removed from an uncut line; a cut line's stored end is not
        // its real end.
        if (!current_.cut && !current_.bytes.empty() && current_.bytes.back() == '\r')
            current_.bytes.pop_back();
        ready_.push_back(std::move(current_));
        current_ = RawLine{};
        has_current_ = false;
        bytes.remove_prefix(end + 1);
    }
}

// Lines come out in arrival order, each moved out once.
std::optional<RawLine> CappedLineSplitter::next_line() {
    if (next_ >= ready_.size()) return std::nullopt;
    return std::move(ready_[next_++]);
}

std::optional<RawLine> CappedLineSplitter::take_rest() {
    // Nothing when the stream ended right after a newline; otherwise the unterminated last line,
    // possibly cut.
    if (!has_current_) return std::nullopt;
    has_current_ = false;
    return std::exchange(current_, RawLine{});
}

void StderrCollector::keep(std::string_view piece) {
    // The cap is checked before appending, so the text can pass kMaxStderrBytes by one line and
    // its newline.
    if (stopped_ || text_.size() > kMaxStderrBytes - 1) return;
    text_.append(piece);
    text_.push_back('\n');
}

std::vector<ProgressLine> StderrCollector::add_line(const RawLine& line) {
    std::vector<ProgressLine> markers;
    auto normalized = normalize_output_line(line);
    if (!normalized) {
        // Not text: nothing more is collected, but the stream is still
        // drained (and its markers read) so yt-dlp never blocks on it.
        stopped_ = true;
        normalized = replace_invalid_utf8(line.bytes);
    }
    // A marker counts only with its trailing space.
    const std::string marker = std::string(kPostprocessMarker) + " ";
    std::string_view rest = *normalized;
    std::string text;  // the line without its markers
    // Each marker is cut out with its object: for marker M, "abc M {\"eta\":3} def" leaves text
    // "abc  def" and one marker.
    while (true) {
        auto at = rest.find(marker);
        text.append(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + marker.size());
        auto end = object_end(rest);
        if (end == std::string_view::npos) {
            // Not a marker after all (cut off or not JSON): keep it as text.
            text.append(marker);
            continue;
        }
        // An object that closes but fails to parse is dropped, neither kept as text nor reported.
        if (auto progress = read_progress_text(rest.substr(0, end)))
            markers.push_back(ProgressLine{ProgressPhase::postprocessing, std::move(*progress)});
        rest.remove_prefix(end);
    }
    // A line made only of markers and spaces is not kept; a line with no markers is kept even when
    // blank.
    if (!trim_unicode_space(text).empty() || markers.empty()) keep(text);
    return markers;
}

}  // namespace vexa
