// Shows the program's tray icon on a session bus where no tray host answers,
// long enough for the indicator library to fall back to a GtkStatusIcon and
// draw it, then ends. The test tray_fallback_memcheck runs it under valgrind,
// which sees the reads that the library's own code makes.
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "lib/tray_menu.h"
#include "platform/app_context.h"
#include "platform/tray.h"

int main(int argc, char** argv) {
    // The tray writes its icon under the runtime directory: one of this run's own.
    GError* raw = nullptr;
    gchar* made = g_dir_make_tmp("vexa-tray-check-XXXXXX", &raw);
    if (made == nullptr) {
        std::fprintf(stderr, "%s\n", raw->message);
        g_error_free(raw);
        return 1;
    }
    const std::filesystem::path runtime_dir(made);
    g_free(made);
    g_setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), TRUE);

    gtk_init(&argc, &argv);
    auto tray = vexa::Tray::create(vexa::tray_menu(), vexa::app_icon_image(), [](std::string_view) {});
    if (!tray) {
        std::fprintf(stderr, "%s\n", tray.error().c_str());
        return 1;
    }
    // The library waits a moment for a host before it falls back; valgrind
    // slows everything down.
    g_timeout_add(
        4000,
        [](gpointer) {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    std::error_code ec;
    std::filesystem::remove_all(runtime_dir, ec);
    return 0;
}
