/*
 * Tray is built only through create, which returns either the tray or an error text. The private
 * constructor and the Impl behind a unique_ptr keep the GTK and indicator state out of this
 * header, and the tray cannot be copied.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/app_context.h"

namespace vexa {

struct TrayMenu;

// The tray icon (a StatusNotifierItem with its D-Bus menu). Main thread.
class Tray {
  public:
    using Handler = std::function<void(std::string_view entry_id)>;

    static tl::expected<std::unique_ptr<Tray>, std::string> create(const TrayMenu& menu,
                                                                   const RgbaImage& icon, Handler on_entry);
    ~Tray();

    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

  private:
    Tray() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexa
