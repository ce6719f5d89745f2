/*
 * Reads lines from a pipe descriptor inside asio coroutines. It feeds each chunk it reads into a
 * LineSplitter and hands back complete lines one at a time, without blocking a thread while it
 * waits.
 */
#include "infrastructure/process/async_line_reader.h"

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "infrastructure/process/process_error.h"

namespace vexa {

AsyncLineReader::AsyncLineReader(const asio::any_io_executor& executor, UniqueFd fd,
                                 std::size_t max_line_bytes)
    : stream_(executor, fd.release()), splitter_(max_line_bytes) {}

asio::awaitable<Result<std::optional<std::string>>> AsyncLineReader::next_line() {
    while (true) {
        if (auto line = splitter_.next_line()) co_return line;
        // Once input has ended, whatever the splitter still holds is handed back through
        // take_rest().
        if (at_end_) co_return splitter_.take_rest();
        asio::error_code error;
        std::size_t n = co_await stream_.async_read_some(asio::buffer(chunk_),
                                                         asio::redirect_error(asio::use_awaitable, error));
        // Bytes that arrive together with an error are appended before the error is checked, so
        // data read just before end of file is kept.
        splitter_.append(std::string_view(chunk_.data(), n));
        if (error == asio::error::eof) {
            at_end_ = true;
            stream_.close(error);
        } else if (error) {
            co_return fail(process_error(kReadFailed, error.message()));
        }
    }
}

}  // namespace vexa
