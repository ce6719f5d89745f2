#pragma once

#include "infrastructure/install/archive_tool_install.h"

namespace vexa {

// Deno's Linux x86-64 release: a zip holding "deno", with a ".sha256sum".
ArchiveToolSource deno_source();

}  // namespace vexa
