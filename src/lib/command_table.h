#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "commands/command_result.h"

namespace vexa {

struct CommandEntry {
    std::string_view name;
    MainCommand main;                     // set for the quick commands that run on the main thread
    TaskCommand task;                     // set for every other command but those below
    TextTaskCommand text_task = nullptr;  // a task whose answer comes as JSON text (long lists)
};

// All 28 commands of the page, in the order the page declares them.
const std::array<CommandEntry, 28>& command_table();

std::optional<CommandEntry> find_command(std::string_view name);

}  // namespace vexa
