#include "platform/gtk_shell.h"

#include <fmt/format.h>
#include <unistd.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "infrastructure/log/log.h"
#include "infrastructure/process/death_linked_spawn.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
#include "lib/bridge_message.h"
#include "lib/dialog_options.h"
#include "lib/dispatcher.h"
#include "lib/setup_app.h"
#include "lib/shell_commands.h"
#include "lib/tray_menu.h"
#include "models/json_reader.h"
#include "models/json_writer.h"
#include "platform/bridge_script.h"
#include "platform/callback_guard.h"
#include "platform/clipboard_read.h"
#include "platform/dialogs.h"
#include "platform/main_thread.h"
#include "platform/message_box.h"
#include "platform/native_theme.h"
#include "platform/notifications.h"
#include "platform/page_dialogs.h"
#include "platform/page_recovery.h"
#include "platform/pixbuf.h"
#include "platform/process_end.h"
#include "platform/reveal.h"
#include "platform/shortcuts.h"
#include "platform/startup_error_dialog.h"
#include "platform/test_emit.h"
#include "platform/tray.h"
#include "platform/web_view.h"

namespace vexa {
namespace {

bool automation_requested() {
    const char* value = std::getenv("VEXA_ALLOW_AUTOMATION");
    return value != nullptr && std::string_view(value) == "1";
}

gboolean hide_on_close(GtkWidget* window, GdkEvent*, gpointer) {
    // The program lives on in the tray; only "quit" ends it.
    gtk_widget_hide(window);
    return TRUE;
}

}  // namespace

GtkShell::GtkShell(AppContext context)
    : main_thread_(MainThread::of_this_thread()),
      context_(std::move(context)),
      runtime_(std::make_unique<Runtime>()),
      bridge_token_(new_bridge_token()),
      application_(gtk_application_new(context_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS)),
      page_recovery_(std::make_unique<PageRecovery>(*this)),
      page_dialogs_(std::make_unique<PageDialogs>()) {
    g_set_application_name(context_.product_name.c_str());
    // GTK names the window's class after the program name, capitalised
    // unless told otherwise; the desktop entry expects exactly this one.
    g_set_prgname(context_.window_class.c_str());
    gdk_set_program_class(context_.window_class.c_str());
    g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
}

GtkShell::~GtkShell() = default;

int GtkShell::run() {
    // Our own arguments (the installer's restart marker) are read elsewhere;
    // GApplication would refuse unknown ones.
    int status = g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
    // From here on any thread could acquire the default context; none may
    // run web-engine work, and what waits for the loop never will.
    main_thread_->close();
    // A second start only handed its start to the first instance.
    if (set_up_) let_go_of_instance();
    return exit_code_ != 0 ? exit_code_.load() : status;
}

void GtkShell::on_activate(GtkApplication* application, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->set_up_) {
        // A second start of the program lands here: bring the window forward.
        self->show_main_window();
        return;
    }
    self->set_up_ = true;
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application)))
        self->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    // Start-up that throws is as fatal as one that fails, and may not unwind through GTK.
    const tl::expected<void, std::string> threw = tl::unexpected(std::string("start-up threw"));
    // The data directory first: a start that cannot hold it (another
    // instance, or one still ending after the wait) shows no window at all.
    auto claimed = guard_callback("start-up", threw, [self] { return claim_instance(*self); });
    if (!claimed) self->fail_start(claimed.error());
    auto done = guard_callback("start-up", threw, [self] {
        self->create_main_window();
        return setup_app(*self);
    });
    if (!done) self->fail_start(done.error());
}

void GtkShell::fail_start(const std::string& reason) {
    fmt::print(stderr, "error while setting up the application: {}\n", reason);
    std::fflush(stderr);
    // The window goes with its page before the dialog's loop runs: a page
    // without its back end must never answer the user.
    if (window_ != nullptr) {
        GtkWidget* window = std::exchange(window_, nullptr);
        web_view_ = nullptr;
        gtk_widget_destroy(window);
    }
    // The user started a window: say why it does not come, rather than nothing.
    show_startup_error(reason);
    end_process(1);
}

void GtkShell::let_go_of_instance() {
    // Threads stuck on a mount that does not answer can keep a process from
    // ending for minutes; its descriptors (the window on the display, the
    // data directory's lock, the session bus and the name the next start
    // looks for) would stay with them, and so would the global shortcut's key
    // grabs, which the next start takes. Nothing of this process runs on once
    // the loop has ended.
    if (shortcuts_) shortcuts_->unregister_all();
    if (window_ != nullptr) {
        gtk_widget_hide(window_);
        gdk_display_flush(gtk_widget_get_display(window_));
    }
    // Children tied to the program end now, not when their guards hear of
    // the end: nothing is left to the parent-death signal on a quit.
    kill_guarded_children();
    state_.release_instance_lock();
    // The application is no longer registered by now, and the name it gives
    // back is only asked for: it is freed for sure when the connection goes.
    if (!bus_) return;
    g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
    GIOStream* stream = g_dbus_connection_get_stream(bus_.get());
    if (G_IS_SOCKET_CONNECTION(stream))
        g_socket_shutdown(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)), TRUE, TRUE, nullptr);
}

void GtkShell::create_main_window() {
    const WindowConfig& config = context_.window;
    window_ = gtk_application_window_new(application_.get());
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_role(window, config.label.c_str());
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (context_.default_window_icon) {
        GObjectPtr<GdkPixbuf> icon(pixbuf_from(*context_.default_window_icon));
        gtk_window_set_icon(window, icon.get());
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(hide_on_close), this);

    automation_ = automation_requested();
    web_view_ = create_web_view(*this, automation_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
    gtk_widget_show_all(window_);
}

Result<std::filesystem::path> GtkShell::app_data_dir() const {
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0')
        return fail(new_app_error("app_data_dir_failed", "无法确定应用数据目录"));
    return std::filesystem::path(base) / context_.identifier;
}

void GtkShell::show_main_window() {
    if (window_ == nullptr) return;
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_widget_show(window_);
    gtk_window_deiconify(window);
    gtk_window_present(window);
}

void GtkShell::request_exit(int code) {
    exit_code_ = code;
    GtkApplication* application = application_.get();
    // A loop that has ended is on its way out already; the process ends at
    // once rather than waiting for it.
    if (!main_thread_->run([application] { g_application_quit(G_APPLICATION(application)); }))
        end_process(code);
}

tl::expected<void, std::string> GtkShell::emit(std::string_view event,
                                               const nlohmann::ordered_json& payload) {
    if (web_view_ == nullptr) return tl::unexpected(std::string("main window not found"));
    // One entry of the batch the page unpacks: [name, payload].
    std::string entry =
        "[" + write_json(nlohmann::ordered_json(std::string(event))) + "," + write_json(payload) + "]";
    bool first;
    {
        std::lock_guard lock(pending_events_mutex_);
        first = pending_events_.empty();
        if (!first) pending_events_ += ',';
        pending_events_ += entry;
    }
    // Events queued before the main loop gets to them go to the page in one
    // script call; the page still hands each to its listeners on its own.
    if (first) main_thread_->run([this] { deliver_pending_events(); });
    return {};
}

void GtkShell::deliver_pending_events() {
    if (web_view_ == nullptr) return;  // the window went with a failed start
    std::string batch = "[";
    {
        std::lock_guard lock(pending_events_mutex_);
        batch += pending_events_;
        pending_events_.clear();
    }
    batch += ']';
    // The events travel as an argument, never as script source.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string(batch.c_str()));
    // WebKit only reads the arguments: a floating value handed to it would
    // never be freed, one batch of events after another.
    GVariantPtr arguments(g_variant_ref_sink(g_variant_builder_end(&builder)));
    webkit_web_view_call_async_javascript_function(web_view_,
                                                   "if (window.__vexa) for (const [name, payload] of "
                                                   "JSON.parse(batch)) window.__vexa.__emit(name, payload);",
                                                   -1, arguments.get(), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
}

void GtkShell::handle_page_message(std::string_view message, std::shared_ptr<CommandReply> reply) {
    auto read = read_bridge_message(message, bridge_token_);
    if (!is_page_origin(webkit_web_view_get_uri(web_view_)))
        read = tl::unexpected(std::string(kBridgeRefusal));
    if (!read) {
        reply->reject(write_json(nlohmann::ordered_json(read.error())));
        return;
    }
    std::string name = std::move(read->command);
    nlohmann::ordered_json args = std::move(read->args);

    if (name.starts_with("plugin:")) {
        handle_shell_command(name, args, std::move(reply));
        return;
    }
    CommandRequest request{name, std::move(args), reply};
    if (!dispatch_command(*this, std::move(request)))
        reply->reject(write_json(nlohmann::ordered_json(fmt::format("Command {} not found", name))));
}

void GtkShell::handle_shell_command(const std::string& name, const nlohmann::ordered_json& args,
                                    std::shared_ptr<CommandReply> reply) {
    // The page may use these shell facilities and nothing else.
    auto command = read_shell_command(name, args, automation_);
    if (!command) return reply->reject(write_json(nlohmann::ordered_json(command.error())));
    switch (*command) {
        case ShellCommand::event_listen:
        case ShellCommand::event_unlisten:
            return reply->resolve("null");
        case ShellCommand::dialog_open: {
            auto options = read_dialog_options(args);
            if (!options) return reply->reject(write_json(nlohmann::ordered_json(options.error())));
            return open_file_dialog(std::move(*options), std::move(reply));
        }
        case ShellCommand::test_emit:
            return handle_test_emit(*this, args, std::move(reply));
        case ShellCommand::download_dir:
            return reply->resolve(write_json(nlohmann::ordered_json(user_downloads_dir())));
        case ShellCommand::clipboard_text:
            return read_clipboard_text(GTK_WIDGET(web_view_), std::move(reply));
    }
}

void GtkShell::open_file_dialog(DialogOptions options, std::shared_ptr<CommandReply> reply) {
    const std::uint64_t page = page_dialogs_->page();
    if (!std::filesystem::path(options.default_path).is_absolute()) {
        page_dialogs_->choose_file(GTK_WINDOW(window_), options, DialogStart::none, std::move(reply), page);
        return;
    }
    runtime().spawn("file dialog", look_then_choose(std::move(options), std::move(reply), page));
}

asio::awaitable<void> GtkShell::look_then_choose(DialogOptions options, std::shared_ptr<CommandReply> reply,
                                                 std::uint64_t page) {
    // The start path is the user's and may sit on a mount that does not
    // answer: it is looked at on the blocking pool, never on the main loop,
    // and waited for at most kPathAnswerLimit. One that does not answer is
    // left out, as one that is not there.
    const std::string path = std::filesystem::path(options.default_path).lexically_normal().string();
    auto look = [path] { return dialog_start_of(path); };
    std::string where = path;  // named, not a temporary of the co_await: g++ 12 destroys those twice
    auto looked = co_await run_on_path(runtime(), BlockingKind::folder_check, std::move(where),
                                       kPathAnswerLimit, std::move(look));
    DialogStart start = DialogStart::none;
    if (looked)
        start = *looked;
    else
        log_line("dialog", "file dialog opens without its start path: " +
                               describe_stall(path, looked.error(), kPathAnswerLimit));
    main_thread_->run([this, options = std::move(options), reply = std::move(reply), start, page]() mutable {
        page_dialogs_->choose_file(GTK_WINDOW(window_), options, start, std::move(reply), page);
    });
}

void GtkShell::on_page_ready() {
    const char* report = std::getenv("VEXA_REPORT_READY");
    if (report != nullptr && std::string_view(report) == "1") fmt::print(stderr, "page-ready\n");
}

tl::expected<void, std::string> GtkShell::register_shortcut(const std::string& shortcut) {
    // Key grabs belong to the main loop; a settings task waits for the answer.
    return main_thread_->call<tl::expected<void, std::string>>(
        [this, shortcut] {
            if (!shortcuts_)
                shortcuts_ = std::make_unique<ShortcutService>(
                    [this] { handle_global_shortcut(*this, ShortcutEvent::pressed); });
            return shortcuts_->register_shortcut(shortcut);
        },
        tl::unexpected(std::string("the main thread no longer answers")));
}

void GtkShell::unregister_all_shortcuts() {
    // Nothing is grabbed once the loop is gone.
    main_thread_->call([this] {
        if (shortcuts_) shortcuts_->unregister_all();
    });
}

void GtkShell::apply_theme(const std::string& theme) {
    main_thread_->run([this, theme] {
        if (!native_theme_) native_theme_ = std::make_unique<NativeTheme>();
        native_theme_->follow(theme);
    });
}

tl::expected<void, std::string> GtkShell::build_tray(const TrayMenu& menu) {
    auto tray =
        Tray::create(menu, app_icon_image(), [this](std::string_view id) { handle_tray_menu(*this, id); });
    if (!tray) return tl::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
}

asio::awaitable<Result<void>> GtkShell::reveal_in_explorer(std::string path) {
    // The path is the user's and may sit on a mount that does not answer: it
    // is looked at on the blocking pool, never on the main loop, and waited
    // for at most kPathAnswerLimit.
    auto look = [path] { return reveal_target(path); };
    std::string where = path;  // named, not a temporary of the co_await: g++ 12 destroys those twice
    auto looked = co_await run_on_path(runtime(), BlockingKind::folder_check, std::move(where),
                                       kPathAnswerLimit, std::move(look));
    if (!looked)
        co_return fail(with_detail(new_app_error("reveal_failed", "无法打开文件管理器"),
                                   describe_stall(path, looked.error(), kPathAnswerLimit)));
    auto kind = std::move(*looked);
    if (!kind) co_return fail(std::move(kind.error()));
    // GIO's launching and the session bus belong to the main loop. The
    // awaiting task is resumed on its own executor from GIO's answer: no
    // thread waits for the file manager.
    auto initiate = [main_thread = main_thread_](auto handler, std::string path, RevealKind kind) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        RevealDone done = [waiting](Result<void> outcome) {
            auto executor = asio::get_associated_executor(*waiting);
            asio::post(executor, [waiting, outcome = std::move(outcome)]() mutable {
                std::move (*waiting)(std::move(outcome));
            });
        };
        main_thread->run([path = std::move(path), kind, done = std::move(done)]() mutable {
            reveal_with_file_manager(path, kind, std::move(done));
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<void>)>(
        std::move(initiate), asio::use_awaitable, std::move(path), *kind);
}

void GtkShell::show_error(const std::string& summary, const AppError& error) {
    std::string text = error.message;
    if (error.detail && !error.detail->empty()) text += "\n" + *error.detail;
    main_thread_->run([this, summary, text = std::move(text)] {
        show_main_window();
        show_message(window_ != nullptr ? GTK_WINDOW(window_) : nullptr, GTK_MESSAGE_ERROR, summary, text);
    });
}

void GtkShell::notify(const std::string& summary, const std::string& body) {
    notifications_.show(summary, body);
}

}  // namespace vexa
