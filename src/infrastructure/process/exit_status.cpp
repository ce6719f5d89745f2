/*
 * Decodes a waitpid status word into an exit code or a terminating signal, and turns either one
 * into a short text.
 */
#include "infrastructure/process/exit_status.h"

#include <fmt/format.h>
#include <sys/wait.h>

namespace vexa {

ExitStatus ExitStatus::from_wait_status(int status) {
    ExitStatus result;
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::string describe(const ExitStatus& status) {
    if (status.code) return fmt::format("exit code {}", *status.code);
    if (status.signal) return fmt::format("signal {}", *status.signal);
    // Reached when neither field is set, as for a stopped or continued status.
    return "unknown status";
}

}  // namespace vexa
