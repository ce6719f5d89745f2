#pragma once

#include "infrastructure/assets/asset_table.h"

namespace vexa {

// The front end's build output, Brotli-compressed into the executable.
AssetTable stored_assets();

}  // namespace vexa
