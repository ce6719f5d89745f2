/*
 * Maps the names of shell facilities the page may call onto ShellCommand, then checks that the
 * arguments are an object. The name is checked first, so an unknown name with bad arguments still
 * gets the ACL refusal.
 */
#include "lib/shell_commands.h"

#include <fmt/format.h>

#include <optional>

#include "commands/command_args.h"

namespace vexa {
namespace {

std::optional<ShellCommand> shell_command_named(std::string_view name, bool automation) {
    if (name == "plugin:event|listen") return ShellCommand::event_listen;
    if (name == "plugin:event|unlisten") return ShellCommand::event_unlisten;
    if (name == "plugin:dialog|open") return ShellCommand::dialog_open;
    if (name == "plugin:path|download_dir") return ShellCommand::download_dir;
    if (name == "plugin:clipboard|read_text") return ShellCommand::clipboard_text;
    // Without automation, this name falls through to nothing and is refused like any unknown name.
    if (name == "plugin:test|emit" && automation) return ShellCommand::test_emit;
    return std::nullopt;
}

}  // namespace

tl::expected<ShellCommand, std::string> read_shell_command(std::string_view name,
                                                           const nlohmann::ordered_json& args,
                                                           bool automation) {
    auto command = shell_command_named(name, automation);
    if (!command) return tl::unexpected(fmt::format("Command {} not allowed by ACL", name));
    if (!args.is_object()) return tl::unexpected(arguments_not_an_object(name, args));
    return *command;
}

}  // namespace vexa
