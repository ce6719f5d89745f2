#pragma once

#include <string_view>
#include <system_error>
#include <tl/expected.hpp>

namespace vexa {

// Writes every byte of `bytes` to `fd`: a short write goes on with the rest,
// and a write cut off by a signal is tried again. The system's error
// otherwise (EIO for a write that takes nothing), with an unknown number of
// bytes already written. Not for a child between fork and exec.
tl::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

}  // namespace vexa
