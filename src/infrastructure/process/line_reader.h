#pragma once

#include <optional>
#include <string>

#include "infrastructure/process/line_splitter.h"
#include "infrastructure/process/unique_fd.h"
#include "models/app_error.h"

namespace vexa {

// Reads text lines from a blocking descriptor, typically a child's output
// pipe read on a thread of its own. Lines are split, cut and decoded as
// LineSplitter does.
class LineReader {
  public:
    explicit LineReader(UniqueFd fd, std::size_t max_line_bytes = kDefaultMaxLineBytes)
        : fd_(std::move(fd)), splitter_(max_line_bytes) {}

    // The next line; nothing at end of input; an error when reading fails.
    Result<std::optional<std::string>> next_line();

  private:
    UniqueFd fd_;
    LineSplitter splitter_;
    bool at_end_ = false;
};

}  // namespace vexa
