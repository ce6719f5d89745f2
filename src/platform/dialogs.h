#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "lib/command_request.h"
#include "lib/dialog_options.h"

namespace vexa {

// Shows the native open-file or open-folder dialog for the page; resolves
// `reply` with the chosen path, or null when the user cancels.
void open_file_dialog(GtkWindow* parent, const DialogOptions& options, std::shared_ptr<CommandReply> reply);

// The user's Downloads folder.
std::string user_downloads_dir();

}  // namespace vexa
