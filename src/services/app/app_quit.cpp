#include "services/app/app_quit.h"

#include "services/app/app_handle.h"
#include "services/queue/cancel_jobs.h"

namespace vexa {

void quit_application(AppHandle& app) {
    // No yt-dlp may outlive the program: every running job is cancelled and
    // its child reaped (bounded) before the loop ends.
    stop_jobs_for_quit(app);
    app.request_exit(0);
}

}  // namespace vexa
