/* A reproduction of a fault in libayatana-appindicator3 (Debian 12, 0.5.92),
 * not a test: kept to show why platform/tray.cpp puts its icon folder on GTK's
 * icon search path before it creates the indicator.
 *
 * With no StatusNotifierWatcher on the session bus the indicator falls back to
 * a GtkStatusIcon after a moment, and on each change of that icon it checks
 * whether its icon_theme_path is in GTK's icon search path with
 *
 *     for (i = 0; i < n_elements || path[i] == NULL; i++)
 *
 * (instruction +0x8715 of libayatana-appindicator3.so.1: `mov (%rax,%rbx,8),%rdi`).
 * When the folder is not in the list the loop passes the list's final NULL
 * and goes on reading while it finds zero words. On glibc's heap the next
 * block's header stops it one word past the end; under AddressSanitizer's
 * allocator it can run through never-used, zeroed memory to the end of the
 * mapping: "SEGV on unknown address 0x606000200000" from g_main_context_dispatch.
 *
 *     cc tray_search_path_overread.c -o overread $(pkg-config --cflags --libs ayatana-appindicator3-0.1)
 *     mkdir -p /tmp/icons
 *     dbus-run-session -- xvfb-run -a valgrind ./overread /tmp/icons
 *       -> "Invalid read of size 8 ... 0 bytes after a block of size 56 alloc'd
 *           ... by gtk_icon_theme_get_search_path"
 *     dbus-run-session -- xvfb-run -a env ON_PATH=1 valgrind ./overread /tmp/icons
 *       -> no error: the loop stops at the folder.
 */
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>

static gboolean quit(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) return 2;
    if (getenv("ON_PATH") != NULL) gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), argv[1]);
    AppIndicator* indicator =
        app_indicator_new_with_path("overread", "overread-icon", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, argv[1]);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("Quit"));
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    g_timeout_add(2000, quit, NULL);
    gtk_main();
    g_object_unref(indicator);
    return 0;
}
