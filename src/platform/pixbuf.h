#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/app_context.h"

namespace vexa {

// A new pixbuf holding a copy of `image`'s pixels (the caller owns the reference).
GdkPixbuf* pixbuf_from(const RgbaImage& image);

}  // namespace vexa
