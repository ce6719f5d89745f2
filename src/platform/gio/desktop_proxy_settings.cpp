// The desktop's proxy settings through GIO. Built into the core library on its
// own: it needs GIO only, never GTK, and every core user of the system proxy
// reaches it through read_desktop_proxy_settings().
#include "infrastructure/http/desktop_proxy_settings.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace vexa {
namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";

// unique_ptr calls its deleter only for a non-null pointer, so an absent child needs no check
// here.
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsPtr = std::unique_ptr<GSettings, ObjectDeleter>;

std::string read_string(GSettings* settings, const char* key) {
    // The returned string is newly allocated and freed here; a null result reads as the empty
    // text.
    gchar* value = g_settings_get_string(settings, key);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}

// "%XX" for every byte outside the URL's unreserved set, so that a user name
// or password cannot change how the address parses.
std::string percent_encode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            // High nibble, then low nibble: '@' (0x40) becomes "%40", so "a@b" encodes as "a%40b".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string host_for_url(const std::string& host) {
    // An IPv6 literal needs brackets in a URL.
    if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
    return host;
}

std::optional<std::string> entry_url(GSettings* parent, const char* child, const char* scheme,
                                     const std::string& userinfo) {
    SettingsPtr settings(g_settings_get_child(parent, child));
    if (!settings) return std::nullopt;
    std::string host = read_string(settings.get(), "host");
    while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.pop_back();
    while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.erase(0, 1);
    // After trimming spaces and tabs at both ends, an empty host means this entry is not set.
    if (host.empty()) return std::nullopt;
    // A host that already carries a scheme is used whole, with no port or user info added.
    if (host.find("://") != std::string::npos) return host;
    int port = g_settings_get_int(settings.get(), "port");
    std::string url = std::string(scheme) + "://" + userinfo + host_for_url(host);
    // A port of zero or less is left out of the address.
    if (port > 0) url += ":" + std::to_string(port);
    return url;
}

}  // namespace

std::optional<SystemProxy> read_desktop_proxy_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return std::nullopt;
    // g_settings_new aborts on a schema that is not installed, so its presence is checked first.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kProxySchema, TRUE);
    if (schema == nullptr) return std::nullopt;
    g_settings_schema_unref(schema);

    SettingsPtr proxy(g_settings_new(kProxySchema));
    // Only the manual mode gives a proxy; any other mode gives none.
    if (read_string(proxy.get(), "mode") != "manual") return std::nullopt;

    std::string userinfo;
    {
        // Credentials come from the http child only and are added only to the http entry; the
        // https and socks entries never carry them.
        SettingsPtr http(g_settings_get_child(proxy.get(), "http"));
        if (http && g_settings_get_boolean(http.get(), "use-authentication")) {
            std::string user = read_string(http.get(), "authentication-user");
            std::string password = read_string(http.get(), "authentication-password");
            if (!user.empty()) userinfo = percent_encode(user) + ":" + percent_encode(password) + "@";
        }
    }
    // The https entry is tried first, then http, then socks. The https entry still gets the "http"
    // scheme, so that proxy is spoken to in plain HTTP.
    std::optional<std::string> url = entry_url(proxy.get(), "https", "http", {});
    if (!url) url = entry_url(proxy.get(), "http", "http", userinfo);
    if (!url) url = entry_url(proxy.get(), "socks", "socks5", {});
    if (!url) return std::nullopt;

    SystemProxy result{*url, {}};
    // An owned, null-terminated array, freed with g_strfreev below.
    gchar** hosts = g_settings_get_strv(proxy.get(), "ignore-hosts");
    for (gchar** host = hosts; host != nullptr && *host != nullptr; ++host) {
        std::string entry = *host;
        if (entry.empty()) continue;
        // "*.example.com" in GNOME's notation is ".example.com" in libcurl's and urllib's.
        if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
        if (!result.no_proxy.empty()) result.no_proxy += ",";
        result.no_proxy += entry;
    }
    g_strfreev(hosts);
    return result;
}

}  // namespace vexa
