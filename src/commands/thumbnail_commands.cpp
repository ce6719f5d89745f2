#include "commands/thumbnail_commands.h"

#include "commands/not_built.h"

namespace vexa {

asio::awaitable<CommandResult> get_thumbnail_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "get_thumbnail", args);
}

}  // namespace vexa
