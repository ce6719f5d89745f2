#include "lib/app_quit.h"

#include "lib/app_handle.h"

namespace vexa {

void quit_application(AppHandle& app) {
    // The job queue cancels its running jobs here once it exists; until then
    // no job can be running.
    app.request_exit(0);
}

}  // namespace vexa
