#pragma once

#include <functional>
#include <string>

#include "models/app_error.h"
#include "services/reveal/reveal_target.h"

namespace vexa {

using RevealDone = std::function<void(Result<void>)>;

// Shows `path`, which reveal_target found to be of `kind`, in the desktop's
// file manager: a file selected in its folder (org.freedesktop.FileManager1),
// a folder opened with its default handler; when the file manager does not
// answer, the file's folder is opened instead. The file itself is never
// opened. Main thread; returns at once and calls `done` exactly once, on the
// main thread, with the outcome: `reveal_failed` when neither the file
// manager nor the default handler took the request; its detail names the
// path on its first line, so that the user can find the file by hand.
// Nothing here looks at the path on disk, so a path on a mount that does not
// answer never holds up the main loop.
void reveal_with_file_manager(const std::string& path, RevealKind kind, RevealDone done);

}  // namespace vexa
