/*
 * Builds the shell's start-up context, taking its version from the VEXA_VERSION build macro. It
 * also draws the program's icon pixel by pixel into a 32 x 32 RGBA buffer.
 */
#include "platform/app_context.h"

#include <algorithm>
#include <cmath>

namespace vexa {

AppContext build_app_context(AssetTable assets) {
    AppContext context;
    context.assets = assets;
    context.package_info.version = VEXA_VERSION;
    context.default_window_icon = app_icon_image();
    return context;
}

RgbaImage app_icon_image() {
    // A rounded accent-blue square with a white downward arrow.
    constexpr int kSize = 32;
    RgbaImage image{std::vector<std::uint8_t>(kSize * kSize * 4), kSize, kSize};
    auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        std::uint8_t* p = &image.pixels[(y * kSize + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    };
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Distance outside the rounded corners decides the alpha.
            double cx = std::clamp(x + 0.5, 7.0, 25.0);
            double cy = std::clamp(y + 0.5, 7.0, 25.0);
            double outside = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - 7.0;
            auto alpha = static_cast<std::uint8_t>(std::clamp(0.5 - outside, 0.0, 1.0) * 255);
            put(x, y, 0x2f, 0x6b, 0xff, alpha);
        }
    }
    for (int y = 7; y < 19; ++y)
        for (int x = 14; x < 18; ++x) put(x, y, 255, 255, 255, 255);
    // The head covers rows 17 to 23 and narrows by one pixel on each side per row, from x 9..22
    // down to x 15..16.
    for (int row = 0; row < 7; ++row)
        for (int x = 9 + row; x < 23 - row; ++x) put(x, 17 + row, 255, 255, 255, 255);
    for (int x = 8; x < 24; ++x) put(x, 25, 255, 255, 255, 255), put(x, 26, 255, 255, 255, 255);
    return image;
}

}  // namespace vexa
