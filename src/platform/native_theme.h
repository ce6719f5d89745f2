#pragma once

#include <gio/gio.h>

#include <string_view>

#include "platform/gobject_ptr.h"

namespace vexa {

// The look of GTK's own widgets in the window (the open list of a select,
// menus, file dialogs): dark or light as the program's theme setting says,
// or the desktop's choice for "system", followed while it changes. WebKit
// takes the page's default colour scheme from the same GTK setting. Main thread.
class NativeTheme {
  public:
    NativeTheme();
    ~NativeTheme();

    NativeTheme(const NativeTheme&) = delete;
    NativeTheme& operator=(const NativeTheme&) = delete;

    // `theme` is the setting's value: "dark", "light" or "system"; any other
    // value counts as "system".
    void follow(std::string_view theme);

    // Whether GTK is asked for the dark variant now.
    static bool prefers_dark();

  private:
    static void on_desktop_changed(GSettings* settings, gchar* key, gpointer self);
    bool desktop_prefers_dark() const;
    void apply();

    GObjectPtr<GSettings> desktop_;  // the desktop's interface settings, when installed
    bool startup_dark_ = false;      // GTK's own value before we changed it
    bool follow_desktop_ = true;
    bool dark_ = false;
};

}  // namespace vexa
