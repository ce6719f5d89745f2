#pragma once

#include <glib-object.h>

#include <memory>

namespace vexa {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};

// Owns one reference to a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const {
        if (error != nullptr) g_error_free(error);
    }
};

using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GVariantUnref {
    void operator()(GVariant* value) const {
        if (value != nullptr) g_variant_unref(value);
    }
};

// Owns one reference to a GVariant. A floating one is sunk first
// (`GVariantPtr(g_variant_ref_sink(...))`): a function that only borrows it
// never frees it.
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace vexa
