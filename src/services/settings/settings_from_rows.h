#pragma once

#include "infrastructure/db/settings_rows.h"
#include "models/settings.h"

namespace vexa {

// Takes each field from its stored row when the row holds a usable value of
// the field's kind that passes the field's rule; every other field keeps its
// value from `defaults`. Rows with other keys are ignored.
Settings settings_from_rows(const StoredSettings& rows, Settings defaults);

}  // namespace vexa
