#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/assets/asset_table.h"

namespace vexa {

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Vexa GUI";
    int width = 1100;
    int height = 720;
    int min_width = 940;
    int min_height = 620;
    bool center = true;
};

struct RgbaImage {
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, top row first
    int width = 0;
    int height = 0;
};

struct PackageInfo {
    std::string name = "Vexa GUI";
    std::string version;
    std::string authors = "you";
    std::string description = "Vexa GUI - 基于 yt-dlp 的桌面下载器";
    std::string package_name = "vexa-gui";
};

// Everything the shell needs before it can open the window, fixed at build time.
struct AppContext {
    std::string product_name = "Vexa GUI";
    std::string identifier = "app.vexa.gui";
    // The window's WM_CLASS (name and class): the desktop entry's
    // StartupWMClass, by which the desktop ties the window to its menu entry and icon.
    std::string window_class = "vexa-gui";
    WindowConfig window;
    AssetTable assets;
    std::optional<RgbaImage> default_window_icon;
    PackageInfo package_info;
};

AppContext build_app_context(AssetTable assets);

// The program's own 32 x 32 picture, used for the tray and the window.
RgbaImage app_icon_image();

}  // namespace vexa
