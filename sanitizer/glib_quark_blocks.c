/* Built into every program and test of a sanitizer build (VEXA_SANITIZE).
 *
 * GLib keeps the strings of its quarks in an array that it replaces by a
 * larger copy each time it fills (every 2048 quarks), and on purpose never
 * frees the array it replaced: readers of g_quark_to_string take no lock.
 * GTK's file chooser brings the program past 2048 quarks, and LeakSanitizer
 * then reports the first array, made when GLib was loaded, as a leak.
 *
 * A suppression cannot name it: GLib is built without frame pointers, so the
 * report shows only g_malloc, as it would for any g_malloc of the program's
 * own. Instead, once GLib is loaded and before anything can make that many
 * quarks, this finds the array through GLib's own pointer to it and tells
 * LeakSanitizer to leave that one block alone. Every other block is still
 * looked at. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <string.h>

#include <sanitizer/lsan_interface.h>

/* The sanitizer runtime's allocator calls (GCC ships no header for them). */
int __sanitizer_get_ownership(const volatile void* p);
size_t __sanitizer_get_allocated_size(const volatile void* p);

enum { kQuarkBlockEntries = 2048 };

typedef const char* (*QuarkToString)(unsigned int quark);

struct QuarkBlockSearch {
    QuarkToString quark_to_string;
    const void* block;
};

/* The block starts an allocation of exactly one block's size, holds no string
 * for quark 0 and the very string GLib gives for quark 1. */
static int is_first_quark_block(const void* candidate, QuarkToString quark_to_string) {
    if (!__sanitizer_get_ownership(candidate)) return 0;
    if (__sanitizer_get_allocated_size(candidate) != kQuarkBlockEntries * sizeof(char*)) return 0;
    const char* const* entries = candidate;
    const char* first = quark_to_string(1);
    return entries[0] == NULL && first != NULL && entries[1] == first;
}

/* Looks through GLib's writable data (where its pointer to the array lives). */
static int search_glib(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct QuarkBlockSearch* search = data;
    if (info->dlpi_name == NULL || strstr(info->dlpi_name, "/libglib-2.0.so") == NULL) return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && search->block == NULL; ++i) {
        const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_LOAD || !(segment->p_flags & PF_W)) continue;
        const char* begin = (const char*)(info->dlpi_addr + segment->p_vaddr);
        size_t words = segment->p_memsz / sizeof(void*);
        const void* const* slots = (const void* const*)((size_t)(begin + sizeof(void*) - 1) & ~(sizeof(void*) - 1));
        for (size_t w = 0; w + 1 < words; ++w) {
            if (is_first_quark_block(slots[w], search->quark_to_string)) {
                search->block = slots[w];
                break;
            }
        }
    }
    return 1;
}

__attribute__((constructor)) static void leave_glibs_first_quark_block_alone(void) {
    struct QuarkBlockSearch search = {NULL, NULL};
    *(void**)&search.quark_to_string = dlsym(RTLD_DEFAULT, "g_quark_to_string");
    if (search.quark_to_string == NULL) return; /* no GLib in this program */
    dl_iterate_phdr(search_glib, &search);
    if (search.block != NULL) __lsan_ignore_object(search.block);
}
