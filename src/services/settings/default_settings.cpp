/*
 * Gives the default settings, with only the download folder worked out here.
 */
#include "models/text.h"
#include "services/settings/download_dir.h"
#include "services/settings/load_settings.h"

namespace vexa {

Settings default_settings() {
    Settings settings;
    // Bytes of the native path that are not UTF-8 are replaced, so the field holds text.
    settings.download_dir = replace_invalid_utf8(default_download_dir().native());
    return settings;
}

}  // namespace vexa
