// Preloaded into the program by the quit journey. It records every call into
// the web engine's API (and the few GTK calls the program makes from its
// tasks) that comes from a thread other than the main one, and it holds the
// process's final _Exit open for a while, so that workers still answering
// the page's calls meet a main loop that has already returned, as they do on
// a loaded machine.
//
//   VEXA_ENGINE_PROBE_LOG      file that gets one line per call off the main thread
//   VEXA_ENGINE_PROBE_EXIT_MS  how long _Exit waits before the process ends
//
// Only the program itself is probed; its children inherit the preload and ignore it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int is_program(void) {
    static int answer = -1;
    if (answer < 0) answer = strcmp(program_invocation_short_name, "vexa-gui") == 0;
    return answer;
}

static int off_main_thread(void) {
    static __thread long thread;
    if (thread == 0) thread = syscall(SYS_gettid);
    return thread != getpid();
}

static void record(const char* function) {
    if (!is_program() || !off_main_thread()) return;
    const char* path = getenv("VEXA_ENGINE_PROBE_LOG");
    if (path == NULL) return;
    char line[160];
    int length = snprintf(line, sizeof line, "%s on thread %ld\n", function, (long)syscall(SYS_gettid));
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t written = write(fd, line, (size_t)length);
    (void)written;
    close(fd);
}

static void* next(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == NULL) abort();
    return found;
}

static void* next_or_default(const char* name) {
    void* found = dlsym(RTLD_DEFAULT, name);
    if (found == NULL) abort();
    return found;
}

// Taken from the process at run time: the probe links nothing of GLib.
static const char* type_name(void* object) {
    static const char* (*name_of)(void*);
    if (name_of == NULL) name_of = (const char* (*)(void*))next_or_default("g_type_name_from_instance");
    return name_of(object);
}

static int is_engine_object(void* object) {
    if (object == NULL || !is_program() || !off_main_thread()) return 0;
    const char* type = type_name(object);
    return type != NULL && (strncmp(type, "JSC", 3) == 0 || strncmp(type, "WebKit", 6) == 0);
}

#define PROBE(ret, name, params, args)        \
    ret name params {                         \
        static ret(*real) params;             \
        if (real == NULL) real = next(#name); \
        record(#name);                        \
        return real args;                     \
    }

#define PROBE_VOID(name, params, args)        \
    void name params {                        \
        static void(*real) params;            \
        if (real == NULL) real = next(#name); \
        record(#name);                        \
        real args;                            \
    }

PROBE(void*, jsc_value_new_string, (void* context, const char* text), (context, text))
PROBE(void*, jsc_value_get_context, (void* value), (value))
PROBE_VOID(webkit_script_message_reply_return_value, (void* reply, void* value), (reply, value))
PROBE_VOID(webkit_script_message_reply_return_error_message, (void* reply, const char* text), (reply, text))
PROBE(void*, webkit_script_message_reply_ref, (void* reply), (reply))
PROBE_VOID(webkit_script_message_reply_unref, (void* reply), (reply))
PROBE_VOID(webkit_web_view_call_async_javascript_function,
           (void* view, const char* body, long length, void* arguments, const char* world, const char* uri,
            void* cancellable, void* callback, void* data),
           (view, body, length, arguments, world, uri, cancellable, callback, data))
PROBE_VOID(webkit_web_view_evaluate_javascript,
           (void* view, const char* script, long length, const char* world, const char* uri,
            void* cancellable, void* callback, void* data),
           (view, script, length, world, uri, cancellable, callback, data))
PROBE_VOID(g_application_quit, (void* application), (application))
PROBE_VOID(gtk_widget_show, (void* widget), (widget))
PROBE_VOID(gtk_window_present, (void* window), (window))

void g_object_unref(void* object) {
    static void (*real)(void*);
    if (real == NULL) real = next("g_object_unref");
    if (is_engine_object(object)) record("g_object_unref (web engine object)");
    real(object);
}

void* g_object_ref(void* object) {
    static void* (*real)(void*);
    if (real == NULL) real = next("g_object_ref");
    if (is_engine_object(object)) record("g_object_ref (web engine object)");
    return real(object);
}

void _Exit(int status) {
    static void (*real)(int);
    if (real == NULL) real = next("_Exit");
    const char* wait = getenv("VEXA_ENGINE_PROBE_EXIT_MS");
    if (is_program() && wait != NULL) {
        long ms = strtol(wait, NULL, 10);
        struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    real(status);
    abort();
}
