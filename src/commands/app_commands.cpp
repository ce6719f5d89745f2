/*
 * Asks the application to quit, then answers the page with JSON null.
 */
#include "commands/app_commands.h"

#include "services/app/app_quit.h"

namespace vexa {

CommandResult app_quit_command(AppHandle& app, const nlohmann::ordered_json&) {
    quit_application(app);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace vexa
