/*
 * Copies an RGBA image into GBytes and wraps them as an 8-bit pixbuf with alpha, each row width ×
 * 4 bytes long.
 */
#include "platform/pixbuf.h"

namespace vexa {

GdkPixbuf* pixbuf_from(const RgbaImage& image) {
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                  image.height, image.width * 4);
    // The pixbuf holds its own reference to the bytes, so dropping this one leaves the pixels
    // alive.
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace vexa
