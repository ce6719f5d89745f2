#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// Which file a path named when it was written: a file put in its place later
// has another identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// One finished file of a job, at the real location it had when it was
// written (every link in its folder's path resolved).
struct RecordedFile {
    std::string path;
    std::optional<FileIdentity> identity;

    bool operator==(const RecordedFile&) const = default;
};

// Every file a job wrote, over all its attempts: the finished files (one per
// section, the merged file rather than its streams) and the files it
// downloaded into, whose partial files (".part", ".ytdl", fragments) are the
// job's too. Stored as JSON text in the column `output_files`.
struct JobFileRecord {
    static constexpr std::size_t kMaxEntries = 1024;
    static constexpr std::size_t kMaxPathBytes = 4096;

    std::vector<RecordedFile> outputs;
    std::vector<std::string> downloads;

    bool empty() const { return outputs.empty() && downloads.empty(); }
    bool has_output(std::string_view path) const;

    // Adds a finished file, or renews the identity of one already recorded.
    // Answers false when the record is full or the path too long.
    bool add_output(RecordedFile file);
    // Adds a file downloaded into, once. Answers whether it was new.
    bool add_download(std::string path);

    bool operator==(const JobFileRecord&) const = default;
};

// {"outputs":[{"path":…,"device":…,"inode":…}],"downloads":[…]}
std::string serialize_job_file_record(const JobFileRecord& record);

// The column's text as a record. Null, text that does not read and entries
// of the wrong shape give what could be read, at most kMaxEntries of each.
JobFileRecord job_file_record_from_column(const std::optional<std::string>& text);

}  // namespace vexa
