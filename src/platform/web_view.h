#pragma once

#include <webkit2/webkit2.h>

namespace vexa {

class GtkShell;

// The page's own origin: every stored file is served under it.
inline constexpr const char* kPageScheme = "vexa";
inline constexpr const char* kPageOrigin = "vexa://app";

// Creates the web view of the main window with the stored page's URI scheme,
// the command bridge and the navigation guards, and starts loading the page.
// Automation (for tests) is allowed only when VEXA_ALLOW_AUTOMATION=1.
WebKitWebView* create_web_view(GtkShell& shell, bool allow_automation);

// Loads the stored page into the main window's web view from its start,
// in a new web process when the last one has died.
void load_page(GtkShell& shell);

// True for a URI of our own origin.
bool is_page_origin(const char* uri);

}  // namespace vexa
