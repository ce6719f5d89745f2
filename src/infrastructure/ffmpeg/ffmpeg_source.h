#pragma once

#include "infrastructure/install/archive_tool_install.h"

namespace vexa {

// The Linux x86-64 static ffmpeg build: a tar.xz whose "…/bin/ffmpeg" is the
// tool, with a sums list of every build published beside it.
ArchiveToolSource ffmpeg_source();

}  // namespace vexa
