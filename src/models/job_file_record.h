#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// Which file a path named when it was written. Device and inode alone are
// not enough, since a file system hands a freed inode to the next new file.
// What tells such a file apart and survives everything that does not replace
// the file (a touch, a chmod, an extended attribute, a rename away and back,
// bytes appended):
// - the birth time, where the file system reports one (statx), and
// - the file system's handle for the file (name_to_handle_at), which holds
//   the inode's generation number, new for each file put on a reused inode.
// Where the file system gives neither, the change time and the size stand in
// for them: then a touch or a chmod makes a file a stranger too, which keeps
// it rather than take another file for it. Records written before the birth
// time and the handle were kept match on change time and size; records
// written before those were kept, on device and inode alone.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> changed_ns;  // status change time, nanoseconds since the epoch
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> born_ns;  // birth time, nanoseconds since the epoch
    std::optional<std::string> handle;    // the file handle's type and bytes, as hexadecimal text

    static constexpr std::size_t kMaxHandleChars = 2 * (128 + 4);

    bool operator==(const FileIdentity&) const = default;
    // Whether `now` (as found on disk) is still the file this identity recorded.
    bool still_names(const FileIdentity& now) const;
    // Whether this identity tells a file apart from a later one on its inode
    // by what survives a chmod (a birth time or a handle).
    bool lasting() const { return born_ns.has_value() || handle.has_value(); }
};

// The identity as JSON fields ("device", "inode", "changedNs", "size",
// "bornNs", "handle") added to `entry`, and read back from such an object:
// nothing without a valid device and inode; a field of the wrong form is left out.
void write_file_identity(nlohmann::ordered_json& entry, const FileIdentity& identity);
std::optional<FileIdentity> read_file_identity(const nlohmann::ordered_json& entry);

// One finished file of a job, at the real location it had when it was
// written (every link in its folder's path resolved).
struct RecordedFile {
    std::string path;
    std::optional<FileIdentity> identity;

    bool operator==(const RecordedFile&) const = default;
};

// Every file a job wrote, over all its attempts: the finished files (one per
// section, the merged file rather than its streams), the files it
// downloaded into, and the partial files it left of them (".part", ".ytdl",
// fragments, the streams of a merge not made), each as it saw it last. Also
// which video the job downloads, as yt-dlp names it, in which of its streams,
// and the number its file names carry when another video (or the video in
// other streams) already had its name.
// Stored as JSON text in the column `output_files`.
struct JobFileRecord {
    static constexpr std::size_t kMaxEntries = 1024;
    static constexpr std::size_t kMaxPathBytes = 4096;
    static constexpr std::size_t kMaxVideoBytes = 4096;

    std::optional<std::string> video;    // see video_key()
    std::optional<std::string> streams;  // see streams_key(); nothing in records from before
    std::uint32_t name_number = 0;       // 0: the plain name; 2, 3, …: " (2)", " (3)", …
    std::vector<RecordedFile> outputs;
    std::vector<std::string> downloads;
    std::vector<RecordedFile> partials;  // each with its identity

    bool empty() const { return outputs.empty() && downloads.empty(); }
    bool has_output(std::string_view path) const;

    // Adds a finished file, or renews the identity of one already recorded.
    // Answers false when the record is full or the path too long.
    bool add_output(RecordedFile file);
    // Adds a file downloaded into, once. Answers whether it was new.
    bool add_download(std::string path);
    // Adds a partial file with its identity, or renews the identity of one
    // already recorded. Answers false when the record is full, the path too
    // long or the identity missing.
    bool add_partial(RecordedFile file);
    // The partial file recorded at `path`, if any.
    const RecordedFile* partial(std::string_view path) const;

    bool operator==(const JobFileRecord&) const = default;
};

// {"video":…,"streams":…,"nameNumber":…,"outputs":[{"path":…,"device":…,"inode":…,…}],"downloads":[…],
//  "partials":[{"path":…,"device":…,"inode":…,…}]} ("partials" only when there are some)
std::string serialize_job_file_record(const JobFileRecord& record);

// The column's text as a record. Null, text that does not read and entries
// of the wrong shape give what could be read, at most kMaxEntries of each.
JobFileRecord job_file_record_from_column(const std::optional<std::string>& text);

}  // namespace vexa
