#include "platform/dialogs.h"

#include "models/json_writer.h"
#include "platform/callback_guard.h"
#include "platform/gobject_ptr.h"

namespace vexa {
namespace {

struct DialogState {
    GtkFileChooserNative* dialog;
    std::shared_ptr<CommandReply> reply;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogState> state(static_cast<DialogState*>(data));
    guard_callback("file dialog answer", [&] {
        nlohmann::ordered_json chosen = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            if (path) chosen = std::string(path.get());
        }
        state->reply->resolve(write_json(chosen));
    });
    g_object_unref(state->dialog);
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& entry : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.name.c_str());
        for (const auto& extension : entry.extensions) {
            std::string pattern = extension == "*" ? "*" : "*." + extension;
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const DialogOptions& options, std::shared_ptr<CommandReply> reply) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.c_str(), parent,
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!options.directory) add_filters(GTK_FILE_CHOOSER(dialog), options.filters);
    auto* state = new DialogState{dialog, std::move(reply)};  // released in on_response
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::string user_downloads_dir() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr) return dir;
    return std::string(g_get_home_dir()) + "/Downloads";
}

}  // namespace vexa
