#include "models/job_file_record.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "models/json_reader.h"
#include "models/json_writer.h"

namespace vexa {
namespace {

bool usable_path(std::string_view path) {
    return !path.empty() && path.size() <= JobFileRecord::kMaxPathBytes && path.front() == '/';
}

std::optional<RecordedFile> output_from_json(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    auto path = value.find("path");
    if (path == value.end() || !path->is_string()) return std::nullopt;
    RecordedFile file{path->get<std::string>(), std::nullopt};
    auto device = value.find("device");
    auto inode = value.find("inode");
    if (device != value.end() && inode != value.end()) {
        auto d = read_u64(*device);
        auto i = read_u64(*inode);
        if (d && i) {
            file.identity = FileIdentity{*d, *i, std::nullopt, std::nullopt};
            auto changed = value.find("changedNs");
            if (changed != value.end() && changed->is_number_integer())
                file.identity->changed_ns = changed->get<std::int64_t>();
            if (auto size = value.find("size"); size != value.end()) {
                if (auto bytes = read_u64(*size)) file.identity->size = *bytes;
            }
        }
    }
    return file;
}

}  // namespace

bool FileIdentity::still_names(const FileIdentity& now) const {
    if (device != now.device || inode != now.inode) return false;
    if (changed_ns && now.changed_ns && *changed_ns != *now.changed_ns) return false;
    if (size && now.size && *size != *now.size) return false;
    return true;
}

bool JobFileRecord::has_output(std::string_view path) const {
    return std::any_of(outputs.begin(), outputs.end(),
                       [&](const RecordedFile& file) { return file.path == path; });
}

bool JobFileRecord::add_output(RecordedFile file) {
    auto known = std::find_if(outputs.begin(), outputs.end(),
                              [&](const RecordedFile& recorded) { return recorded.path == file.path; });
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

std::string serialize_job_file_record(const JobFileRecord& record) {
    nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
    for (const auto& file : record.outputs) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["path"] = file.path;
        entry["device"] = json_or_null(file.identity ? std::optional(file.identity->device) : std::nullopt);
        entry["inode"] = json_or_null(file.identity ? std::optional(file.identity->inode) : std::nullopt);
        if (file.identity && file.identity->changed_ns) entry["changedNs"] = *file.identity->changed_ns;
        if (file.identity && file.identity->size) entry["size"] = *file.identity->size;
        outputs.push_back(std::move(entry));
    }
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (record.video) json["video"] = *record.video;
    if (record.name_number > 0) json["nameNumber"] = record.name_number;
    json["outputs"] = std::move(outputs);
    json["downloads"] = record.downloads;
    return write_json(json);
}

JobFileRecord job_file_record_from_column(const std::optional<std::string>& text) {
    JobFileRecord record;
    if (!text) return record;
    auto json = parse_json(*text);
    if (!json || !json->is_object()) return record;
    if (auto video = json->find("video");
        video != json->end() && video->is_string() && !video->get_ref<const std::string&>().empty() &&
        video->get_ref<const std::string&>().size() <= JobFileRecord::kMaxVideoBytes)
        record.video = video->get<std::string>();
    if (auto number = json->find("nameNumber"); number != json->end()) {
        if (auto n = read_u64(*number); n && *n <= 1000) record.name_number = static_cast<std::uint32_t>(*n);
    }
    if (auto outputs = json->find("outputs"); outputs != json->end() && outputs->is_array()) {
        for (const auto& value : *outputs) {
            if (auto file = output_from_json(value)) (void)record.add_output(std::move(*file));
        }
    }
    if (auto downloads = json->find("downloads"); downloads != json->end() && downloads->is_array()) {
        for (const auto& value : *downloads) {
            if (value.is_string()) (void)record.add_download(value.get<std::string>());
        }
    }
    return record;
}

}  // namespace vexa
