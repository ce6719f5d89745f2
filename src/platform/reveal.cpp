#include "platform/reveal.h"

#include <gio/gio.h>

#include <cstdio>

#include "platform/callback_guard.h"
#include "platform/gobject_ptr.h"
#include "services/reveal/reveal_target.h"

namespace vexa {
namespace {

AppError reveal_failed(const std::string& detail) {
    return with_detail(new_app_error("reveal_failed", "无法打开文件管理器"), detail);
}

Result<void> open_folder(GFile* folder) {
    GCharPtr uri(g_file_get_uri(folder));
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw)) {
        GErrorPtr error(raw);
        return fail(reveal_failed(error->message));
    }
    return {};
}

// When no file manager answers ShowItems, open the file's folder instead.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
    GObjectPtr<GFile> folder(static_cast<GFile*>(data));
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return;
    }
    GErrorPtr ignored(raw);
    guard_callback("reveal", [&] {
        if (auto opened = open_folder(folder.get()); !opened)
            std::fprintf(stderr, "reveal failed: %s\n", opened.error().detail.value_or("").c_str());
    });
}

}  // namespace

Result<void> reveal_with_file_manager(const std::string& path) {
    auto kind = reveal_target(path);
    if (!kind) return fail(kind.error());
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    if (*kind == RevealKind::folder) return open_folder(file.get());

    GObjectPtr<GFile> folder(g_file_get_parent(file.get()));
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!bus) {
        GErrorPtr error(raw);
        return open_folder(folder.get());
    }
    GCharPtr uri(g_file_get_uri(file.get()));
    const gchar* uris[] = {uri.get(), nullptr};
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_show_items, folder.release());
    return {};
}

}  // namespace vexa
