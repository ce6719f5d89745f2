#include "platform/dialogs.h"

#include <sys/stat.h>

#include "models/json_writer.h"
#include "models/text.h"
#include "platform/gobject_ptr.h"
#include "services/settings/download_dir.h"

namespace vexa {
namespace {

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

// Opens the dialog on `path`: a folder as the current folder, a file selected
// in its folder. A path that is neither (gone, or never there) is ignored.
void start_at(GtkFileChooser* chooser, const std::string& path, DialogStart start, bool directory) {
    if (path.empty() || start == DialogStart::none) return;
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    if (start == DialogStart::folder) {
        gtk_file_chooser_set_current_folder_file(chooser, file.get(), nullptr);
    } else {
        if (directory) {
            GObjectPtr<GFile> parent(g_file_get_parent(file.get()));
            gtk_file_chooser_set_current_folder_file(chooser, parent.get(), nullptr);
        } else {
            gtk_file_chooser_select_file(chooser, file.get(), nullptr);
        }
    }
}

}  // namespace

DialogStart dialog_start_of(const std::string& path) {
    struct stat info {};
    if (path.empty() || has_nul(path) || ::stat(path.c_str(), &info) != 0) return DialogStart::none;
    if (S_ISDIR(info.st_mode)) return DialogStart::folder;
    return S_ISREG(info.st_mode) ? DialogStart::file : DialogStart::none;
}

GtkFileChooserNative* new_file_chooser(GtkWindow* parent, const DialogOptions& options, DialogStart start) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.c_str(), parent,
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (!options.directory) add_filters(GTK_FILE_CHOOSER(chooser), options.filters);
    start_at(GTK_FILE_CHOOSER(chooser), options.default_path, start, options.directory);
    return chooser;
}

tl::expected<std::string, std::string> chosen_path_json(GtkFileChooserNative* chooser, gint response) {
    nlohmann::ordered_json chosen = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)));
        // The page would get the name mangled, and hand back a path that names another folder.
        if (path && !is_valid_utf8(path.get()))
            return tl::unexpected(
                write_json("所选路径的名称不是有效的 UTF-8 文本，请选择名称可读的文件或目录"));
        if (path) chosen = std::string(path.get());
    }
    return write_json(chosen);
}

std::string user_downloads_dir() {
    // As read at start-up: GLib would read the user's folders file here, on
    // the main thread, from a config folder that may not answer.
    return default_download_dir().string();
}

}  // namespace vexa
