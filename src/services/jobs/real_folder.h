#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "infrastructure/process/unique_fd.h"

namespace vexa {

// A folder opened at exactly the real location given: nothing when it is gone
// or a link now stands anywhere on that path.
UniqueFd open_real_folder(const std::filesystem::path& dir);

// Calls `visit` with each entry name of the open folder until it answers false.
template <class Visit>
void for_each_entry(int folder, Visit visit) {
    int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
    if (!dir) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!visit(std::string_view(entry->d_name))) return;
    }
}

}  // namespace vexa
