/*
 * Finds what an unfinished yt-dlp download left under a name and records each such regular file
 * with its identity. partial_files_of opens the name's folder only at its real location. It takes
 * candidate names from partial_names: fixed suffixes plus fragment entries listed in that folder.
 * It keeps the candidates that are regular files there.
 */
#include "services/jobs/partial_files.h"

#include <filesystem>

#include "infrastructure/fs/file_identity.h"
#include "services/jobs/engine_file_names.h"
#include "services/jobs/real_folder.h"

namespace vexa {

namespace fs = std::filesystem;

std::vector<std::string> partial_names(int folder, const std::string& name) {
    std::vector<std::string> names{name + ".part", name + ".ytdl"};
    fs::path as_path(name);
    // Example: "clip.mp4" adds "clip.temp.mp4"; a name without an extension adds nothing here.
    if (as_path.has_extension())
        names.push_back(as_path.stem().string() + ".temp" + as_path.extension().string());
    for_each_entry(folder, [&](std::string_view entry) {
        if (is_fragment_of(entry, name)) names.emplace_back(entry);
        return true;
    });
    return names;
}

std::vector<RecordedFile> partial_files_of(const std::string& path) {
    std::vector<RecordedFile> found;
    fs::path given(path);
    auto folder = open_real_folder(given.parent_path());
    if (!folder) return found;
    const std::string name = given.filename().string();
    for (const auto& partial : partial_names(folder.get(), name)) {
        if (auto identity = regular_file_identity(folder.get(), partial))
            found.push_back({(given.parent_path() / partial).string(), std::move(identity)});
    }
    if (is_merge_stream(name)) {
        if (auto identity = regular_file_identity(folder.get(), name))
            found.push_back({path, std::move(identity)});
    }
    return found;
}

}  // namespace vexa
