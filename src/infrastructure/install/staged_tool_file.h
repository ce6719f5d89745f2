#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "infrastructure/process/unique_fd.h"
#include "infrastructure/tools/tool_version.h"

namespace vexa {

// A new tool written under "<name>.tmp" beside the file it will replace, so
// that the old tool keeps working until one rename(2) swaps them. A crash at
// any point leaves either the old or the new tool in place, never a partial
// one. The temporary file is removed unless it replaced the target.
class StagedToolFile {
  public:
    // Creates "<dir>/<name>.tmp" afresh with mode 0755: a leftover file of
    // that name is removed first and a symbolic link there is never followed.
    // The error is the operating system's text.
    static tl::expected<StagedToolFile, std::string> create(const std::filesystem::path& dir,
                                                            std::string_view name);

    StagedToolFile(StagedToolFile&& other) noexcept;
    StagedToolFile& operator=(StagedToolFile&&) = delete;
    ~StagedToolFile();

    const std::filesystem::path& path() const { return temp_path_; }
    const std::filesystem::path& target() const { return target_; }
    // Open for writing until finish().
    int fd() const { return fd_.get(); }

    tl::expected<void, std::string> write(std::string_view bytes);
    // Flushes the content to disk and closes the file; nothing may run it
    // while a writer holds it open.
    tl::expected<void, std::string> finish();

    // What the finished file run with `flag` answered (ask_tool_version): its
    // version line, or that its start or its run gave no answer in time. A
    // start refused with "Text file busy" (another thread's child still
    // holding an inherited descriptor for a moment) is retried briefly.
    ToolVersionAnswer query_version(std::string_view flag) const;

    // Renames the finished file over the target and flushes the folder.
    tl::expected<void, std::string> replace_target();

  private:
    StagedToolFile(std::filesystem::path target, std::filesystem::path temp_path, UniqueFd fd);

    std::filesystem::path target_;
    std::filesystem::path temp_path_;
    UniqueFd fd_;
    bool done_ = false;  // renamed, or handed on by a move
};

// True for a folder that a package manager owns (/usr/…, /bin, /sbin, /lib…,
// /snap/…): a tool there belongs to the system and is never replaced.
bool is_system_owned_dir(const std::filesystem::path& dir);

}  // namespace vexa
