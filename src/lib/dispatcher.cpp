#include "lib/dispatcher.h"

#include "infrastructure/runtime/runtime.h"
#include "lib/app_handle.h"
#include "lib/command_table.h"
#include "models/json_writer.h"

namespace vexa {
namespace {

void answer(CommandReply& reply, const CommandResult& result) {
    if (result)
        reply.resolve(write_json(*result));
    else
        reply.reject(write_json(result.error().value));
}

asio::awaitable<void> run_task(AppHandle& app, TaskCommand body, CommandRequest request) {
    CommandResult result = co_await body(app, std::move(request.args));
    answer(*request.reply, result);
}

}  // namespace

bool dispatch_command(AppHandle& app, CommandRequest request) {
    auto entry = find_command(request.name);
    if (!entry) return false;
    if (entry->main != nullptr) {
        answer(*request.reply, entry->main(app, request.args));
        return true;
    }
    app.runtime().spawn(run_task(app, entry->task, std::move(request)));
    return true;
}

}  // namespace vexa
