#pragma once

#include <glib.h>

#include <exception>
#include <utility>

namespace vexa {

// Runs the body of a GLib, GTK or WebKit callback. An exception must not
// unwind through their C frames (it would end the process): it is written as
// one line naming `where`, and the callback answers `fallback`.
template <class Result, class Body>
Result guard_callback(const char* where, Result fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& error) {
        g_printerr("%s failed: %s\n", where, error.what());
    } catch (...) {
        g_printerr("%s failed: unknown exception\n", where);
    }
    return fallback;
}

template <class Body>
void guard_callback(const char* where, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& error) {
        g_printerr("%s failed: %s\n", where, error.what());
    } catch (...) {
        g_printerr("%s failed: unknown exception\n", where);
    }
}

}  // namespace vexa
