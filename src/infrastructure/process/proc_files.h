#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vexa {

// Reading /proc. A process may end between the listing and the read, and its
// files then fail with ESRCH: these readers answer nothing instead of
// throwing, since the quit calls them where no exception may pass.

// The ids of the processes /proc lists now.
std::vector<pid_t> list_process_ids();

// The text of /proc/<pid>/<name>, at most `limit` bytes; nothing when the
// process is gone or the file cannot be read.
std::optional<std::string> read_proc_file(pid_t pid, const char* name, std::size_t limit = 64 * 1024);

}  // namespace vexa
