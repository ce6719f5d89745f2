/*
 * Reveals a path through asynchronous GIO calls. A folder goes straight to open_folder. A file
 * first gets the session bus and then calls FileManager1.ShowItems; if either step fails, its
 * parent folder is opened with the default handler instead. One heap RevealRequest travels as the
 * user data of each call: every callback takes it back into a unique_ptr and either finishes it or
 * releases it into the next call. Reasons from failed steps collect in file_manager_error and head
 * the final detail.
 */
#include "platform/reveal.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <memory>
#include <utility>

#include "platform/callback_guard.h"
#include "platform/gobject_ptr.h"
#include "services/reveal/reveal_target.h"

namespace vexa {
namespace {

// How long ShowItems may take before it counts as failed: 15 s.
constexpr int kShowItemsTimeoutMs = 15000;

// The detail starts with the path, so that the user can open it by hand.
AppError reveal_failed(const std::string& path, const std::string& detail) {
    return with_detail(new_app_error("reveal_failed", "无法打开文件管理器"), path + "\n" + detail);
}

// One reveal in flight, owned by whichever GIO callback runs next. It answers
// exactly once: with the outcome, or with a failure when it is dropped first.
class RevealRequest {
  public:
    RevealRequest(std::string path, RevealDone done) : path(std::move(path)), done_(std::move(done)) {}
    RevealRequest(const RevealRequest&) = delete;
    RevealRequest& operator=(const RevealRequest&) = delete;
    ~RevealRequest() {
        if (done_)
            guard_callback("reveal answer", [&] { finish(fail(reveal_failed(path, "no answer from GIO"))); });
    }

    // std::exchange empties done_ before the call, so a later finish or the destructor finds
    // nothing, and the callback runs at most once.
    void finish(Result<void> outcome) noexcept {
        auto done = std::exchange(done_, nullptr);
        if (done) guard_callback("reveal answer", [&] { done(std::move(outcome)); });
    }

    const std::string path;  // what the user asked to see
    GObjectPtr<GFile> folder;
    std::string file_manager_error;  // why ShowItems did not show the file, when it did not

  private:
    RevealDone done_;
};

using RequestPtr = std::unique_ptr<RevealRequest>;

// Takes ownership of the GError and frees it. A remote D-Bus error has its remote-name prefix
// stripped, leaving only the message; a null error gives a fixed text.
std::string take_message(GError* raw) {
    GErrorPtr error(raw);
    if (error == nullptr) return "unknown error";
    if (g_dbus_error_is_remote_error(error.get())) g_dbus_error_strip_remote_error(error.get());
    return error->message;
}

// Last step of both paths. On success it answers with an empty result. On failure the detail is
// the earlier file-manager reason, if there was one, above GIO's own message; reveal_failed puts
// the path above both.
void on_folder_opened(GObject*, GAsyncResult* result, gpointer data) {
    RequestPtr request(static_cast<RevealRequest*>(data));
    guard_callback("reveal", [&] {
        GError* raw = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &raw)) return request->finish({});
        std::string detail = take_message(raw);
        if (!request->file_manager_error.empty()) detail = request->file_manager_error + "\n" + detail;
        request->finish(fail(reveal_failed(request->path, detail)));
    });
}

// Opens the request's folder with the default handler of folders.
void open_folder(RequestPtr request) {
    // The launch context comes from the default display, or is null when there is no display; a
    // null context is passed on as such.
    GCharPtr uri(g_file_get_uri(request->folder.get()));
    GObjectPtr<GdkAppLaunchContext> context(
        gdk_display_get_default() ? gdk_display_get_app_launch_context(gdk_display_get_default()) : nullptr);
    g_app_info_launch_default_for_uri_async(uri.get(),
                                            context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr, nullptr,
                                            on_folder_opened, request.release());
}

// Any reply to ShowItems counts as success, and its contents are not read. On error the request
// moves on to open the folder and keeps the reason.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
    RequestPtr request(static_cast<RevealRequest*>(data));
    guard_callback("reveal", [&] {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        if (reply != nullptr) {
            g_variant_unref(reply);
            return request->finish({});
        }
        request->file_manager_error = "FileManager1: " + take_message(raw);
        open_folder(std::move(request));
    });
}

void show_items(RequestPtr request, GDBusConnection* bus, GFile* file) {
    GCharPtr uri(g_file_get_uri(file));
    // Null-terminated array for the "^as" format: one URI, followed by an empty startup id string.
    const gchar* uris[] = {uri.get(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, on_show_items,
                           request.release());
}

// Carries the file through g_bus_get next to the request, because ShowItems needs the file's own
// URI while request->folder holds its parent.
struct FileReveal {
    RequestPtr request;
    GObjectPtr<GFile> file;
};

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FileReveal> reveal(static_cast<FileReveal*>(data));
    guard_callback("reveal", [&] {
        GError* raw = nullptr;
        GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
        if (!bus) {
            reveal->request->file_manager_error = "session bus: " + take_message(raw);
            return open_folder(std::move(reveal->request));
        }
        show_items(std::move(reveal->request), bus.get(), reveal->file.get());
    });
}

}  // namespace

void reveal_with_file_manager(const std::string& path, RevealKind kind, RevealDone done) {
    auto request = std::make_unique<RevealRequest>(path, std::move(done));
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    if (kind == RevealKind::folder) {
        request->folder = std::move(file);
        return open_folder(std::move(request));
    }
    request->folder.reset(g_file_get_parent(file.get()));
    auto* reveal = new FileReveal{std::move(request), std::move(file)};  // released in on_bus
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, reveal);
}

}  // namespace vexa
