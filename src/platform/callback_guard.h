#pragma once

#include <exception>
#include <utility>

#include "infrastructure/log/log.h"

namespace vexa {

// Runs the body of a GLib, GTK or WebKit callback. An exception must not
// unwind through their C frames (it would end the process): it is logged as
// one line naming `where`, and the callback answers `fallback`.
template <class Result, class Body>
Result guard_callback(const char* where, Result fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        log_exception("shell", where, std::current_exception());
    }
    return fallback;
}

template <class Body>
void guard_callback(const char* where, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        log_exception("shell", where, std::current_exception());
    }
}

}  // namespace vexa
