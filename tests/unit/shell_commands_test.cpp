/*
 * Checks read_shell_command, which maps a command name, its JSON arguments and an automation flag
 * to a ShellCommand or an error text. Each name the page may call must accept any object as
 * arguments and refuse every other kind of value with a type message. Names outside the list,
 * near-misses included, are refused with an ACL message whatever the arguments.
 */
#include "lib/shell_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <utility>

namespace vexa {
namespace {

using nlohmann::ordered_json;

// The test_emit entry is accepted here only because every call in the first test passes true for
// automation.
constexpr std::pair<const char*, ShellCommand> kShellCommands[] = {
    {"plugin:event|listen", ShellCommand::event_listen},
    {"plugin:event|unlisten", ShellCommand::event_unlisten},
    {"plugin:dialog|open", ShellCommand::dialog_open},
    {"plugin:path|download_dir", ShellCommand::download_dir},
    {"plugin:clipboard|read_text", ShellCommand::clipboard_text},
    {"plugin:test|emit", ShellCommand::test_emit},
};

TEST(ShellCommands, EveryOneRefusesArgumentsThatAreNotAnObjectAsTheDispatcherDoes) {
    // Each kind of non-object value, with the way the error text names it: integers and booleans
    // appear in backticks, strings in double quotes, and arrays as sequence.
    const std::pair<ordered_json, const char*> shapes[] = {
        {5, "integer `5`"},       {"s", R"(string "s")"},     {ordered_json::array({1}), "sequence"},
        {true, "boolean `true`"}, {false, "boolean `false`"}, {nullptr, "null"},
    };
    for (const auto& [name, command] : kShellCommands) {
        for (const auto& [args, found] : shapes) {
            SCOPED_TRACE(fmt::format("{} {}", name, args.dump()));
            auto read = read_shell_command(name, args, true);
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(
                read.error(),
                fmt::format("invalid args for command `{}`: invalid type: {}, expected an arguments object",
                            name, found));
        }
        SCOPED_TRACE(name);
        // Arguments are checked only for being an object: the empty object and one with an event
        // key give the same command.
        const ordered_json objects[] = {ordered_json::object(), ordered_json{{"event", "job:added"}}};
        for (const auto& args : objects) EXPECT_EQ(read_shell_command(name, args, true), command);
    }
}

TEST(ShellCommands, ANameThePageMayNotCallIsRefusedWhateverItsArguments) {
    // Every row but the test emitter passes true, so these names are refused even with automation
    // on. A trailing space, an empty command or a neighbouring plugin name does not match.
    const std::pair<const char*, bool> refused[] = {
        {"plugin:test|emit", false},  // only while tests drive the window
        {"plugin:shell|open", true},
        {"plugin:event|emit", true},
        {"plugin:", true},
        {"plugin:path|download_dir ", true},
        {"plugin:clipboard|write_text", true},
        {"plugin:clipboard-manager|read_text", true},
    };
    for (const auto& [name, automation] : refused) {
        // With 5 as the arguments the ACL message still comes first, so the name is checked before
        // the argument type.
        for (const ordered_json& args : {ordered_json::object(), ordered_json(5)}) {
            SCOPED_TRACE(fmt::format("{} {}", name, args.dump()));
            auto read = read_shell_command(name, args, automation);
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), fmt::format("Command {} not allowed by ACL", name));
        }
    }
}

}  // namespace
}  // namespace vexa
