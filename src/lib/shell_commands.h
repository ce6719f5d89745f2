#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace vexa {

// The window's own facilities the page may call, beside the back end's commands.
enum class ShellCommand {
    event_listen,    // plugin:event|listen
    event_unlisten,  // plugin:event|unlisten
    dialog_open,     // plugin:dialog|open
    download_dir,    // plugin:path|download_dir
    clipboard_text,  // plugin:clipboard|read_text
    test_emit,       // plugin:test|emit, only while the window is driven by tests
};

// Which shell facility `name` calls, with arguments that are an object as
// for every other command; otherwise the JSON-string-ready refusal text:
// "Command X not allowed by ACL" for a name the page may not call, and the
// dispatcher's "invalid args for command `X`: invalid type: ..., expected an
// arguments object" for arguments of another shape.
tl::expected<ShellCommand, std::string> read_shell_command(std::string_view name,
                                                           const nlohmann::ordered_json& args,
                                                           bool automation);

}  // namespace vexa
