#pragma once

#include <gtk/gtk.h>

#include <string>
#include <tl/expected.hpp>

#include "lib/dialog_options.h"

namespace vexa {

// What the dialog's start path (DialogOptions::default_path) is on disk. A
// look at the user's file system, which may hang on a mount that stopped
// answering: never on the main thread, and within a limit (run_on_path).
enum class DialogStart {
    none,    // neither a folder nor a file (gone, never there, or it did not answer)
    folder,  // the dialog opens in it
    file,    // the dialog opens in its folder, the file selected when files are chosen
};
DialogStart dialog_start_of(const std::string& path);

// The native open-file or open-folder dialog the page asked for, not yet
// shown, opened as `start` says its default path is (looked at before: the
// main thread looks at no user's path). Its "response" signal reports the
// user's answer; the caller owns the returned reference.
GtkFileChooserNative* new_file_chooser(GtkWindow* parent, const DialogOptions& options, DialogStart start);

// The answer for the page to a chooser's response, as JSON text: the chosen
// path, or null when the user cancelled. A path whose name is no UTF-8 is
// refused with a text of its own (the unexpected side).
tl::expected<std::string, std::string> chosen_path_json(GtkFileChooserNative* chooser, gint response);

// The user's Downloads folder.
std::string user_downloads_dir();

}  // namespace vexa
