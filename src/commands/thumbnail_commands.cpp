#include "commands/thumbnail_commands.h"

namespace vexa {

asio::awaitable<CommandResult> get_thumbnail_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("get_thumbnail");
}

}  // namespace vexa
