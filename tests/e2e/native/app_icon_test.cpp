// The picture that the window and the tray show is the installed icon: the
// SVG drawn at 32 px matches the program's own 32 x 32 image.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/app_context.h"
#include "platform/gobject_ptr.h"

namespace vexa {
namespace {

TEST(AppIcon, TheWindowAndTrayPictureIsTheInstalledIcon) {
    const std::filesystem::path png = std::filesystem::temp_directory_path() / "vexa-app-icon-test-32.png";
    const std::string command = std::string("rsvg-convert --width 32 --height 32 --format png --output '") +
                                png.string() + "' '" VEXA_ICON_SVG "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    GError* raw = nullptr;
    GObjectPtr<GdkPixbuf> drawn(gdk_pixbuf_new_from_file(png.c_str(), &raw));
    GErrorPtr error(raw);
    std::filesystem::remove(png);
    ASSERT_TRUE(drawn) << (error ? error->message : "");
    ASSERT_EQ(gdk_pixbuf_get_width(drawn.get()), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(drawn.get()), 32);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(drawn.get()));

    const RgbaImage own = app_icon_image();
    ASSERT_EQ(own.width, 32);
    ASSERT_EQ(own.height, 32);

    // Edges are smoothed differently (the SVG's diagonal and corners are
    // anti-aliased): allow a soft edge, not a different picture.
    const guchar* pixels = gdk_pixbuf_read_pixels(drawn.get());
    const int stride = gdk_pixbuf_get_rowstride(drawn.get());
    int far_apart = 0;
    long total_difference = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            for (int channel = 0; channel < 4; ++channel) {
                const int theirs = pixels[y * stride + x * 4 + channel];
                const int ours = own.pixels[(y * 32 + x) * 4 + channel];
                // Colour only counts where the pixel can be seen.
                if (channel < 3 && own.pixels[(y * 32 + x) * 4 + 3] == 0) continue;
                const int difference = std::abs(theirs - ours);
                total_difference += difference;
                if (difference > 96) ++far_apart;
            }
        }
    }
    EXPECT_LE(far_apart, 24) << "pixels that differ clearly";
    EXPECT_LE(total_difference / (32 * 32 * 4), 6) << "mean difference per channel";
}

}  // namespace
}  // namespace vexa
