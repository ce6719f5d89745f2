#include "platform/main_thread.h"

#include <glib.h>

#include <memory>

#include "platform/callback_guard.h"

namespace vexa {

void run_on_main(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));  // owned by the main loop's source
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            guard_callback("main-thread work", [data] { (*static_cast<std::function<void()>*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vexa
