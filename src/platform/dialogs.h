#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/command_request.h"

namespace vexa {

// Shows the native open-file or open-folder dialog for the page; resolves
// `reply` with the chosen path, or null when the user cancels.
// Options: directory, multiple, title, filters [{name, extensions}].
void open_file_dialog(GtkWindow* parent, const nlohmann::ordered_json& options, std::shared_ptr<CommandReply> reply);

// The user's Downloads folder.
std::string user_downloads_dir();

}  // namespace vexa
