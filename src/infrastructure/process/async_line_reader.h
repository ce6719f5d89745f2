#pragma once

#include <array>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <optional>
#include <string>

#include "infrastructure/process/line_splitter.h"
#include "infrastructure/process/unique_fd.h"
#include "models/app_error.h"

namespace vexa {

// LineReader for coroutines: waits for output without holding a thread.
class AsyncLineReader {
  public:
    AsyncLineReader(const asio::any_io_executor& executor, UniqueFd fd,
                    std::size_t max_line_bytes = kDefaultMaxLineBytes);

    // The next line; nothing at end of input; an error when reading fails.
    asio::awaitable<Result<std::optional<std::string>>> next_line();

  private:
    asio::posix::stream_descriptor stream_;
    LineSplitter splitter_;
    bool at_end_ = false;
    std::array<char, 64 * 1024> chunk_;
};

}  // namespace vexa
