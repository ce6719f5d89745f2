/*
 * Keeps a job's record of written files and stores it as JSON text. The add methods apply the
 * limits: a non-empty absolute path of at most kMaxPathBytes, at most kMaxEntries per list.
 * Outputs and partials merge on path, only renewing a known entry's identity.
 * job_file_record_from_column reads stored text back through those same add methods, so an entry
 * that breaks a limit is dropped rather than failing the whole record. FileIdentity::still_names
 * decides whether a file found on disk is the one recorded.
 */
#include "models/job_file_record.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "models/json_reader.h"
#include "models/json_writer.h"
#include "models/video_key.h"

namespace vexa {
namespace {

bool usable_path(std::string_view path) {
    return !path.empty() && path.size() <= JobFileRecord::kMaxPathBytes && path.front() == '/';
}

// Only lowercase hex digits pass, so a handle in uppercase is dropped on read; the length is
// capped at kMaxHandleChars, 264 characters.
bool is_hex_text(const std::string& text) {
    return !text.empty() && text.size() <= FileIdentity::kMaxHandleChars &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A missing key or a value that is not an integer (a float, a string, null) gives nothing, leaving
// the optional empty instead of failing the identity.
std::optional<std::int64_t> read_i64(const nlohmann::ordered_json& entry, const char* name) {
    auto value = entry.find(name);
    if (value == entry.end() || !value->is_number_integer()) return std::nullopt;
    return value->get<std::int64_t>();
}

// An entry needs only a string path; an entry without a readable identity, such as one written
// with null device and inode, still yields the file, just without identity.
std::optional<RecordedFile> output_from_json(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    auto path = value.find("path");
    if (path == value.end() || !path->is_string()) return std::nullopt;
    return RecordedFile{path->get<std::string>(), read_file_identity(value)};
}

}  // namespace

// Device and inode must match first. Birth time and handle are compared where both sides carry
// them, and any mismatch fails; if either was compared, change time and size are not consulted, so
// a chmod keeps the match. Otherwise change time and size are compared where both sides have them,
// and a side lacking a field does not count against the match. Example: recorded {device 5, inode
// 9, size 100}, found {device 5, inode 9, size 120}, no birth time or handle: false; with no size
// on either side: true.
bool FileIdentity::still_names(const FileIdentity& now) const {
    if (device != now.device || inode != now.inode) return false;
    bool told_apart = false;
    if (born_ns && now.born_ns) {
        if (*born_ns != *now.born_ns) return false;
        told_apart = true;
    }
    if (handle && now.handle) {
        if (*handle != *now.handle) return false;
        told_apart = true;
    }
    if (told_apart) return true;
    if (changed_ns && now.changed_ns && *changed_ns != *now.changed_ns) return false;
    if (size && now.size && *size != *now.size) return false;
    return true;
}

// Only device and inode are always written; empty optional fields are left out rather than written
// as null.
void write_file_identity(nlohmann::ordered_json& entry, const FileIdentity& identity) {
    entry["device"] = identity.device;
    entry["inode"] = identity.inode;
    if (identity.changed_ns) entry["changedNs"] = *identity.changed_ns;
    if (identity.size) entry["size"] = *identity.size;
    if (identity.born_ns) entry["bornNs"] = *identity.born_ns;
    if (identity.handle) entry["handle"] = *identity.handle;
}

std::optional<FileIdentity> read_file_identity(const nlohmann::ordered_json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto device = entry.find("device");
    auto inode = entry.find("inode");
    // Without both device and inode, or when either fails read_u64, there is no identity at all.
    if (device == entry.end() || inode == entry.end()) return std::nullopt;
    auto d = read_u64(*device);
    auto i = read_u64(*inode);
    if (!d || !i) return std::nullopt;
    // Size and handle start empty and are set below only when they read cleanly, so a malformed
    // field drops just that field.
    FileIdentity identity{
        *d, *i, read_i64(entry, "changedNs"), std::nullopt, read_i64(entry, "bornNs"), std::nullopt};
    if (auto size = entry.find("size"); size != entry.end()) {
        if (auto bytes = read_u64(*size)) identity.size = *bytes;
    }
    if (auto handle = entry.find("handle");
        handle != entry.end() && handle->is_string() && is_hex_text(handle->get_ref<const std::string&>()))
        identity.handle = handle->get<std::string>();
    return identity;
}

bool JobFileRecord::has_output(std::string_view path) const {
    return std::any_of(outputs.begin(), outputs.end(),
                       [&](const RecordedFile& file) { return file.path == path; });
}

bool JobFileRecord::add_output(RecordedFile file) {
    auto known = std::find_if(outputs.begin(), outputs.end(),
                              [&](const RecordedFile& recorded) { return recorded.path == file.path; });
    // A known path takes the new identity even when it is empty, and this branch skips the path
    // and capacity checks since the entry is already in.
    if (known != outputs.end()) {
        known->identity = file.identity;
        return true;
    }
    if (!usable_path(file.path) || outputs.size() >= kMaxEntries) return false;
    outputs.push_back(std::move(file));
    return true;
}

bool JobFileRecord::add_download(std::string path) {
    if (!usable_path(path) || downloads.size() >= kMaxEntries) return false;
    if (std::find(downloads.begin(), downloads.end(), path) != downloads.end()) return false;
    downloads.push_back(std::move(path));
    return true;
}

bool JobFileRecord::add_partial(RecordedFile file) {
    // Refused before the path lookup, so even a recorded partial is left untouched by a call
    // without identity.
    if (!file.identity) return false;
    auto known = std::find_if(partials.begin(), partials.end(),
                              [&](const RecordedFile& recorded) { return recorded.path == file.path; });
    if (known != partials.end()) {
        known->identity = file.identity;
        return true;
    }
    if (!usable_path(file.path) || partials.size() >= kMaxEntries) return false;
    partials.push_back(std::move(file));
    return true;
}

// The pointer stays valid only until partials next grows.
const RecordedFile* JobFileRecord::partial(std::string_view path) const {
    auto found = std::find_if(partials.begin(), partials.end(),
                              [&](const RecordedFile& file) { return file.path == path; });
    return found == partials.end() ? nullptr : &*found;
}

std::string serialize_job_file_record(const JobFileRecord& record) {
    nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
    for (const auto& file : record.outputs) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["path"] = file.path;
        if (file.identity) {
            write_file_identity(entry, *file.identity);
        } else {
            // An output without identity still gets device and inode keys, as null; reading it
            // back gives the file by its path alone.
            entry["device"] = nullptr;
            entry["inode"] = nullptr;
        }
        outputs.push_back(std::move(entry));
    }
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (record.video) json["video"] = *record.video;
    if (record.streams) json["streams"] = *record.streams;
    // Zero, the plain name, is left out and reads back as zero.
    if (record.name_number > 0) json["nameNumber"] = record.name_number;
    json["outputs"] = std::move(outputs);
    json["downloads"] = record.downloads;
    if (!record.partials.empty()) {
        nlohmann::ordered_json partials = nlohmann::ordered_json::array();
        for (const auto& file : record.partials) {
            nlohmann::ordered_json entry = nlohmann::ordered_json::object();
            entry["path"] = file.path;
            if (file.identity) write_file_identity(entry, *file.identity);
            partials.push_back(std::move(entry));
        }
        json["partials"] = std::move(partials);
    }
    return write_json(json);
}

// Reading never fails: each field is checked on its own and a bad one is skipped, so a damaged
// column gives a partial or empty record.
JobFileRecord job_file_record_from_column(const std::optional<std::string>& text) {
    JobFileRecord record;
    if (!text) return record;
    auto json = parse_json(*text);
    if (!json || !json->is_object()) return record;
    if (auto video = json->find("video");
        video != json->end() && video->is_string() && !video->get_ref<const std::string&>().empty() &&
        video->get_ref<const std::string&>().size() <= JobFileRecord::kMaxVideoBytes)
        record.video = video->get<std::string>();
    if (auto streams = json->find("streams");
        streams != json->end() && streams->is_string() && !streams->get_ref<const std::string&>().empty() &&
        streams->get_ref<const std::string&>().size() <= kMaxStreamsKeyBytes)
        record.streams = streams->get<std::string>();
    if (auto number = json->find("nameNumber"); number != json->end()) {
        // A number above 1000 is dropped, leaving the plain name.
        if (auto n = read_u64(*number); n && *n <= 1000) record.name_number = static_cast<std::uint32_t>(*n);
    }
    if (auto outputs = json->find("outputs"); outputs != json->end() && outputs->is_array()) {
        for (const auto& value : *outputs) {
            // Entries go through add_output, so path limits, the entry cap and merging on path
            // apply to stored text too; the answers are discarded.
            if (auto file = output_from_json(value)) (void)record.add_output(std::move(*file));
        }
    }
    if (auto downloads = json->find("downloads"); downloads != json->end() && downloads->is_array()) {
        for (const auto& value : *downloads) {
            if (value.is_string()) (void)record.add_download(value.get<std::string>());
        }
    }
    if (auto partials = json->find("partials"); partials != json->end() && partials->is_array()) {
        for (const auto& value : *partials) {
            // A partial whose identity is missing or unreadable is refused here by add_partial.
            if (auto file = output_from_json(value)) (void)record.add_partial(std::move(*file));
        }
    }
    return record;
}

}  // namespace vexa
