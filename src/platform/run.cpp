#include "platform/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "infrastructure/runtime/allocator_tuning.h"
#include "platform/gtk_shell.h"
#include "platform/process_end.h"
#include "platform/stored_assets.h"

namespace vexa {
namespace {

[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::_Exit(101);
}

// The context is built on a thread with an 8 MiB stack, waited for at once.
AppContext build_context_on_large_stack() {
    struct Job {
        std::optional<AppContext> context;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            static_cast<Job*>(data)->context = build_app_context(stored_assets());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context) fatal("building the application context failed");
    return std::move(*job.context);
}

}  // namespace

void run() {
    tune_allocator();
    gtk_init(nullptr, nullptr);
    GtkShell shell(build_context_on_large_stack());
    int code = shell.run();
    // Nothing needs an orderly teardown, and waiting for worker threads could hang.
    end_process(code);
}

}  // namespace vexa
