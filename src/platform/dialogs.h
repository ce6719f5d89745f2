#pragma once

#include <gtk/gtk.h>

#include <string>
#include <tl/expected.hpp>

#include "lib/dialog_options.h"

namespace vexa {

// The native open-file or open-folder dialog the page asked for, not yet
// shown. Its "response" signal reports the user's answer; the caller owns
// the returned reference.
GtkFileChooserNative* new_file_chooser(GtkWindow* parent, const DialogOptions& options);

// The answer for the page to a chooser's response, as JSON text: the chosen
// path, or null when the user cancelled. A path whose name is no UTF-8 is
// refused with a text of its own (the unexpected side).
tl::expected<std::string, std::string> chosen_path_json(GtkFileChooserNative* chooser, gint response);

// The user's Downloads folder.
std::string user_downloads_dir();

}  // namespace vexa
