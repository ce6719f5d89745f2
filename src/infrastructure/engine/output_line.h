#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/job_progress.h"

namespace vexa {

// Longest line (in bytes) kept from yt-dlp's output; the rest is cut off.
inline constexpr std::size_t kMaxOutputLineBytes = 65536;
inline constexpr std::string_view kCutLineSuffix = "…（输出过长，已截断）";

enum class ProgressPhase { downloading, postprocessing };

struct ProgressLine {
    ProgressPhase phase;
    JobProgress progress;
};

struct FileLine {
    std::string path;
};

// The item passed the download-archive check (the filter marker).
struct FilterLine {};

// yt-dlp is about to write a file and waits at the output gate: what it says
// the video is, the final path of the file (relative to the folder yt-dlp
// runs in, or absolute), the number of the file's turn within the run, and
// the format it chose for the file (its streams).
// A marker line that does not read as one has turn 0: yt-dlp waits at a gate
// nobody can answer for sure.
struct VideoLine {
    std::string extractor;
    std::string id;
    std::string page;  // empty when yt-dlp knows none
    std::string path;
    std::uint32_t turn = 0;
    std::string format_id;  // "137+140"; empty when yt-dlp names none
};

struct OrdinaryLine {
    bool archive_hit = false;  // reports an item already in the download archive
};

struct ClassifiedLine {
    std::string text;  // the normalised line
    std::variant<ProgressLine, FileLine, FilterLine, VideoLine, OrdinaryLine> kind;
};

// A line as read, before normalising: its first bytes, and whether more
// bytes followed that the reader did not keep.
struct RawLine {
    std::string bytes;
    bool cut = false;
};

// The normalised text of a line: every trailing "\r" and one leading BOM
// removed, and a text over kMaxOutputLineBytes cut on a character boundary
// with kCutLineSuffix appended. Nothing when the kept bytes are not UTF-8.
std::optional<std::string> normalize_output_line(const RawLine& line);

// Recognises the marker of a normalised line.
ClassifiedLine parse_output_line(std::string text);

// The progress of a yt-dlp progress object; anything that is not an object
// gives a progress with every field absent.
JobProgress read_progress(const nlohmann::ordered_json& value);
// The same read from the text of a progress object, without building its
// document; nothing when the text is not JSON as parse_json reads it.
std::optional<JobProgress> read_progress_text(std::string_view text);

// Cuts a stream into lines at "\n" ("\r\n" too), keeping at most `max_bytes`
// of each line and dropping the rest of it, so a line without an end cannot
// grow without bound.
class CappedLineSplitter {
  public:
    explicit CappedLineSplitter(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    void append(std::string_view bytes);
    // The next complete line, or nothing until more bytes arrive.
    std::optional<RawLine> next_line();
    // The unterminated last line at end of input.
    std::optional<RawLine> take_rest();

  private:
    std::size_t max_bytes_;
    std::vector<RawLine> ready_;
    std::size_t next_ = 0;
    RawLine current_;
    bool has_current_ = false;
};

// yt-dlp's standard error, where post-processing markers arrive without line
// ends, glued to each other and to the text that follows them. Splits every
// line at each marker: markers become progress lines, the other text is
// collected (about 16,000 bytes, in order, each piece followed by "\n") for
// the classification of a failure.
class StderrCollector {
  public:
    // Takes one line; answers the post-processing progress found in it.
    std::vector<ProgressLine> add_line(const RawLine& line);

    const std::string& text() const { return text_; }

  private:
    void keep(std::string_view piece);

    std::string text_;
    bool stopped_ = false;  // a line that was not UTF-8 ended the collection
};

inline constexpr std::size_t kMaxStderrBytes = 16000;

}  // namespace vexa
