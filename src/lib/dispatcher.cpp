/*
 * Runs a page request through the command table and gives it a single answer. dispatch_command
 * checks the name and the shape of the arguments. run_command then runs a main command inline or
 * spawns a coroutine on the runtime. Each path turns a result, a rejection or an exception into
 * one call of resolve or reject on the request's reply.
 */
#include "lib/dispatcher.h"

#include <fmt/format.h>

#include <exception>

#include "commands/command_args.h"
#include "infrastructure/log/log.h"
#include "infrastructure/runtime/runtime.h"
#include "models/json_writer.h"
#include "services/app/app_handle.h"

namespace vexa {
namespace {

void answer(CommandReply& reply, const CommandResult& result) {
    if (result)
        reply.resolve(write_json(*result));
    else
        reply.reject(write_json(result.error().value));
}

// Takes the result by non-const reference so that ready JSON text is moved into the reply rather
// than copied.
void answer(CommandReply& reply, TextCommandResult& result) {
    if (result)
        reply.resolve(std::move(*result));
    else
        reply.reject(write_json(result.error().value));
}

// The answer to a body that threw: the page learns the command failed, the
// log learns why.
CommandResult thrown(std::string_view command, std::exception_ptr error) {
    log_exception("command", fmt::format("command {}", command), error);
    return reject_with_text(fmt::format("command `{}` failed: {}", command, exception_text(error)));
}

asio::awaitable<void> run_task(AppHandle& app, TaskCommand body, CommandRequest request) {
    CommandResult result = tl::unexpected(Rejection{});
    std::exception_ptr error;
    try {
        // Only `args` is moved out; `name` and `reply` stay in the coroutine's own request for the
        // answer below.
        result = co_await body(app, std::move(request.args));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) result = thrown(request.name, error);
    answer(*request.reply, result);
}

asio::awaitable<void> run_text_task(AppHandle& app, TextTaskCommand body, CommandRequest request) {
    TextCommandResult result = tl::unexpected(Rejection{});
    std::exception_ptr error;
    try {
        result = co_await body(app, std::move(request.args));
    } catch (...) {
        error = std::current_exception();
    }
    // A text task that threw gets the same rejection as any other command, through the
    // CommandResult overload.
    if (error) {
        CommandResult rejected = thrown(request.name, error);
        answer(*request.reply, rejected);
    } else {
        answer(*request.reply, result);
    }
}

}  // namespace

void run_command(AppHandle& app, const CommandEntry& entry, CommandRequest request) {
    if (entry.main != nullptr) {
        CommandResult result = tl::unexpected(Rejection{});
        try {
            result = entry.main(app, request.args);
        } catch (...) {
            result = thrown(request.name, std::current_exception());
        }
        answer(*request.reply, result);
        return;
    }
    std::string task_name = fmt::format("command {}", request.name);
    // `text_task` is tested first because an entry such as list_jobs leaves `task` null.
    if (entry.text_task != nullptr)
        app.runtime().spawn(task_name, run_text_task(app, entry.text_task, std::move(request)));
    else
        app.runtime().spawn(task_name, run_task(app, entry.task, std::move(request)));
}

bool dispatch_command(AppHandle& app, CommandRequest request) {
    auto entry = find_command(request.name);
    // An unknown name returns without touching the reply.
    if (!entry) return false;
    // The page sends an object for every command, an empty one when it takes
    // no arguments; anything else is no request of the page, even for a
    // command that reads no key.
    if (!request.args.is_object()) {
        request.reply->reject(
            write_json(nlohmann::ordered_json(arguments_not_an_object(request.name, request.args))));
        return true;
    }
    run_command(app, *entry, std::move(request));
    return true;
}

}  // namespace vexa
