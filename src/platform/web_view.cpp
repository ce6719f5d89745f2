/*
 * Builds the main window's WebKit view and keeps it on one local page. A custom URI scheme serves
 * the stored assets, a script message handler carries page requests to the shell, and signal
 * handlers decide navigation, new windows, permissions, dialogs and what happens when the web
 * process ends. create_web_view hands the same GtkShell pointer to every handler as user data, so
 * the shell must outlive the view. Most handlers run their work through guard_callback and act on
 * its fallback result by refusing or failing the request. A main frame that ever commits outside
 * the page origin is loaded again from start_uri.
 */
#include "platform/web_view.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <string>

#include "infrastructure/log/log.h"
#include "platform/bridge_reply.h"
#include "platform/bridge_script.h"
#include "platform/callback_guard.h"
#include "platform/gobject_ptr.h"
#include "platform/gtk_shell.h"
#include "platform/page_dialogs.h"
#include "platform/page_recovery.h"
#include "platform/script_dialogs.h"

namespace vexa {
namespace {

bool has_scheme(const char* uri, const char* scheme) {
    GCharPtr actual(g_uri_parse_scheme(uri));
    return actual && g_ascii_strcasecmp(actual.get(), scheme) == 0;
}

bool opens_externally(const char* uri) {
    for (const char* scheme : {"http", "https", "mailto", "tel"})
        if (has_scheme(uri, scheme)) return true;
    return false;
}

// A refused scheme returns without a word; a failed launch is only logged, and the view is not
// told.
void open_externally(const char* uri) {
    if (!opens_externally(uri)) return;
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &raw)) {
        GErrorPtr error(raw);
        log_line("shell", fmt::format("open link failed: {}", error->message));
    }
}

// g_bytes_new copies the body, and the stream keeps its own reference to the bytes, so dropping
// ours at once still leaves the data alive until WebKit has read it.
void serve_asset_request(WebKitURISchemeRequest* request, GtkShell& shell) {
    AssetResponse response = serve_asset(shell.context().assets, webkit_uri_scheme_request_get_path(request));

    auto* bytes = g_bytes_new(response.body.data(), response.body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);

    GObjectPtr<WebKitURISchemeResponse> reply(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    webkit_uri_scheme_response_set_status(reply.get(), response.status, nullptr);
    webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
    // fetch() reads the type from the headers, not from the response's content type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// Every scheme request is finished one way or the other: when the guarded work fails, the page's
// request ends with a generic I/O error.
void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
    bool served = guard_callback("page request", false, [&] {
        serve_asset_request(request, *static_cast<GtkShell*>(data));
        return true;
    });
    if (!served) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "page request failed"));
        webkit_uri_scheme_request_finish_error(request, error.get());
    }
}

// Always returns TRUE, telling WebKit the message is taken; the shared BridgeReply lets the shell
// answer later from its own code.
gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    std::shared_ptr<BridgeReply> answer;
    bool handled = guard_callback("page message", false, [&] {
        answer = std::make_shared<BridgeReply>(shell->main_thread(), reply);
        // A page may post any value; only a text can be a request. The value
        // is read here, while WebKit's context for it is in use, and not kept.
        GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
        shell->handle_page_message(text ? text.get() : "", answer);
        return true;
    });
    // Only when the work failed after the answer object existed; reject takes a JSON text, here
    // the JSON string "internal error".
    if (!handled && answer)
        guard_callback("page message refusal", [&] { answer->reject("\"internal error\""); });
    // Without an answer object WebKit answers the message itself once `reply` is dropped.
    return TRUE;
}

// Response decisions return FALSE and keep WebKit's default handling; only navigation and
// new-window decisions are judged here.
gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));

    // Either a request for a new window or a link followed with Ctrl or Shift held counts as
    // wanting a new window.
    bool wants_new_window =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    // A script opening a window without a user gesture skips this branch and meets the same origin
    // check as any other navigation.
    if (wants_new_window && webkit_navigation_action_is_user_gesture(action)) {
        open_externally(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // A frame of our page may show its own inline document; no frame, the
    // main frame least of all, may go blank or anywhere else: a blank window
    // would stay blank until the program is started again.
    if (is_page_origin(uri) || g_str_equal(uri, "about:srcdoc")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    // A navigation whose guarded decision failed is ignored, so a failure never lets the frame
    // leave the page; a response decision falls back to WebKit's default.
    bool decided =
        guard_callback("navigation policy", false, [&] { return decide_policy(decision, type) != FALSE; });
    if (!decided && type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return decided ? TRUE : FALSE;
}

// Returning null means no new view is made; the target goes to the desktop only when its scheme
// allows.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    guard_callback("new window request", [&] {
        open_externally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    });
    return nullptr;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    // Clipboard reads are for our own page only; everything else is refused.
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && is_page_origin(webkit_web_view_get_uri(view)))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    // TRUE marks the request as decided here, so WebKit does not apply its own default.
    return TRUE;
}

std::string start_uri(GtkShell& shell) { return std::string(kPageOrigin) + "/" + shell.context().window.url; }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && !is_page_origin(webkit_web_view_get_uri(view))) {
        // The navigation policy keeps the main frame on our page; should any
        // way around it be found, the page comes back rather than a dead window.
        guard_callback("page load", [&] { webkit_web_view_load_uri(view, start_uri(*shell).c_str()); });
        return;
    }
    // Runs on each finished load, including reloads after a crash or a forced return to the page.
    if (event == WEBKIT_LOAD_FINISHED) guard_callback("page load", [&] { shell->on_page_ready(); });
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    // FALSE leaves a dialog that is not shown as a message box to WebKit's default handling.
    return guard_callback("script dialog", FALSE, [&]() -> gboolean {
        if (!shows_as_message_box(dialog)) return FALSE;
        // A view not yet inside a window gives back a widget that is not a toplevel; the dialog
        // then gets no parent window.
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
        static_cast<GtkShell*>(data)->page_dialogs().show_script_dialog(
            gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr, dialog);
        return TRUE;
    });
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    guard_callback("web process end",
                   [&] { static_cast<GtkShell*>(data)->page_recovery().on_web_process_ended(reason); });
}

// The automation session drives the existing view instead of getting a new one.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "vexa-gui");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Connected per session, so each session reuses the one view.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

void on_close(WebKitWebView*, gpointer data) {
    // Only an automation session closes the view: end the program with it.
    static_cast<GtkShell*>(data)->request_exit(0);
}

}  // namespace

bool is_page_origin(const char* uri) {
    if (uri == nullptr) return false;
    std::size_t length = std::strlen(kPageOrigin);
    return std::strncmp(uri, kPageOrigin, length) == 0 && (uri[length] == '/' || uri[length] == '\0');
}

WebKitWebView* create_web_view(GtkShell& shell, bool allow_automation) {
    if (!allow_automation) {
        // Without this, anyone who can set the environment could drive the page.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    WebKitWebContext* context = webkit_web_context_new();
    // One local document, never navigated away from: no back-forward cache,
    // and a memory cache sized for a viewer rather than a browser.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Registered before any load; the shell pointer is passed without a destroy notify, so nothing
    // frees it.
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure marks the scheme as a secure context, and CORS-enabled lets the page's fetch() reach
    // it under CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    if (allow_automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The name "vexa" must match the detail in the signal name below, or no message reaches
    // on_page_message.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "vexa", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vexa", G_CALLBACK(on_page_message),
                     &shell);
    std::string script = bridge_script(shell.bridge_token());
    // Injected into the top frame only, before any page script runs, so inline subframes never see
    // the bridge token.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              allow_automation ? TRUE : FALSE, nullptr));
    // The view holds its own references, so ours are dropped here.
    g_object_unref(content);
    g_object_unref(context);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The page is a plain document; compositing layers cost ~100 MiB in the web process for nothing.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &shell);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &shell);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(view, "close", G_CALLBACK(on_close), &shell);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);

    // The first load starts only after every handler is connected, so its load-changed events
    // reach the shell.
    webkit_web_view_load_uri(view, start_uri(shell).c_str());
    return view;
}

void load_page(GtkShell& shell) {
    // Does nothing while the shell has no view.
    if (WebKitWebView* view = shell.web_view()) webkit_web_view_load_uri(view, start_uri(shell).c_str());
}

}  // namespace vexa
