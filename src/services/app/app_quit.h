#pragma once

namespace vexa {

class AppHandle;

// The one way the program ends on request (the tray's quit entry and the
// command `app_quit`): stop every running job, then ask for exit code 0.
void quit_application(AppHandle& app);

}  // namespace vexa
