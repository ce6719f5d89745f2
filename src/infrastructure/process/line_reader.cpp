/*
 * Feeds bytes from a blocking descriptor into a LineSplitter until it yields a complete line. Once
 * the descriptor reports end of input, it hands over any unterminated rest.
 */
#include "infrastructure/process/line_reader.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "infrastructure/process/process_error.h"

namespace vexa {

Result<std::optional<std::string>> LineReader::next_line() {
    std::array<char, 64 * 1024> chunk;
    while (true) {
        if (auto line = splitter_.next_line()) return line;
        if (at_end_) return splitter_.take_rest();
        ssize_t n = ::read(fd_.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_process_error(kReadFailed, errno));
        }
        if (n == 0) {
            at_end_ = true;
            // The descriptor is released as soon as end of input is seen; later calls only drain
            // the splitter.
            fd_.reset();
        } else {
            splitter_.append(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        }
    }
}

}  // namespace vexa
