#pragma once

#include <optional>
#include <string>

namespace vexa {

// How a child process ended: with an exit code or killed by a signal.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    bool success() const { return code == 0; }

    // Decodes a status word filled in by waitpid().
    static ExitStatus from_wait_status(int status);

    bool operator==(const ExitStatus&) const = default;
};

// "exit code 3" or "signal 9", for error details.
std::string describe(const ExitStatus& status);

}  // namespace vexa
