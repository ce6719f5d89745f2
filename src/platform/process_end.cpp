#include "platform/process_end.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vexa {

void end_process(int code) {
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    // Memory still reachable (the window, the runtime, work in flight) is no
    // leak; a report ends the process with LeakSanitizer's exit code.
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}

}  // namespace vexa
