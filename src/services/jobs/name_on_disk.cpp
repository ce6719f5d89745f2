/*
 * Describes what lies under a path about to be written. It takes the identity of the file at the
 * path, then walks the entries of its folder once. Each entry that begins with the stem and a dot
 * is sorted into a sidecar with its identity, or into a sign of leftover partial or stream files.
 * If the folder cannot be opened, only the file identity is returned.
 */
#include "services/jobs/name_on_disk.h"

#include <filesystem>
#include <string_view>

#include "infrastructure/fs/file_identity.h"
#include "services/jobs/engine_file_names.h"
#include "services/jobs/real_folder.h"
#include "services/jobs/written_file.h"

namespace vexa {

namespace fs = std::filesystem;

NameOnDisk look_at_name(const std::string& path) {
    NameOnDisk found;
    found.file = identity_of(path);
    fs::path given(path);
    auto folder = open_real_folder(given.parent_path());
    if (!folder) return found;
    const fs::path name = given.filename();
    const std::string stem = given.stem().string();
    const std::string extension = given.extension().string();
    for_each_entry(folder.get(), [&](std::string_view entry_name) {
        // For "clip.mp4" the stem is "clip": "clip.en.vtt" is looked at, while "clipper.mp4" and
        // "clip.mp4" itself are passed over.
        if (!entry_name.starts_with(stem + ".") || entry_name == name.native()) return true;
        if (is_sidecar_entry(entry_name, name)) {
            // Returning false ends the walk. Entries after the 1024th sidecar are then not checked
            // for leftovers either.
            if (found.sidecars.size() == NameOnDisk::kMaxSidecars) {
                found.sidecars_beyond = true;
                return false;
            }
            std::string entry(entry_name);
            found.sidecars.push_back(
                {(given.parent_path() / entry).string(), regular_file_identity(folder.get(), entry)});
            return true;
        }
        // The five characters of ".part" are cut first, so "x.part" is judged by stream_base like
        // "x".
        auto base = stream_base(entry_name.ends_with(".part") ? entry_name.substr(0, entry_name.size() - 5)
                                                              : entry_name);
        // Once true, leftovers stays true. "clip.temp.mp4" beside "clip.mp4" counts, as do any
        // ".ytdl" or fragment file of the stem.
        found.leftovers = found.leftovers || entry_name.ends_with(".part") || entry_name.ends_with(".ytdl") ||
                          entry_name.find(".part-Frag") != std::string_view::npos ||
                          (base && *base == stem) || entry_name == stem + ".temp" + extension;
        return true;
    });
    return found;
}

}  // namespace vexa
