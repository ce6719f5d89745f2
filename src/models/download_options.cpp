/*
 * Converts DownloadOptions to and from the page's camelCase JSON: to_json writes all twelve keys
 * in declaration order, serialize_download_options turns that into text, and
 * deserialize_download_options reads them back through a table of field readers.
 */
#include "models/download_options.h"

#include "models/json_reader.h"
#include "models/json_writer.h"

namespace vexa {

// Each key here must match its entry in deserialize_download_options, or a written value will not
// read back.
nlohmann::ordered_json to_json(const DownloadOptions& options) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["writeSubs"] = options.write_subs;
    json["writeAutoSubs"] = options.write_auto_subs;
    json["subLangs"] = options.sub_langs;
    json["embedSubs"] = options.embed_subs;
    json["embedThumbnail"] = options.embed_thumbnail;
    json["addMetadata"] = options.add_metadata;
    json["writeInfoJson"] = options.write_info_json;
    json["embedChapters"] = options.embed_chapters;
    json["sponsorblock"] = options.sponsorblock;
    json["sponsorblockRemove"] = options.sponsorblock_remove;
    json["archive"] = options.archive;
    json["sections"] = options.sections;
    return json;
}

std::string serialize_download_options(const DownloadOptions& options) {
    return write_json(to_json(options));
}

tl::expected<DownloadOptions, std::string> deserialize_download_options(const nlohmann::ordered_json& value) {
    using O = DownloadOptions;
    // The table is built once and shared by every call. Each entry gives a key, true to make it
    // required, the member to fill and the reader for its type. A member added to the struct needs
    // both a key in to_json and an entry here, or the round trip drops it.
    static const std::vector<FieldReader<O>> fields{
        field("writeSubs", true, &O::write_subs, read_bool),
        field("writeAutoSubs", true, &O::write_auto_subs, read_bool),
        field("subLangs", true, &O::sub_langs, read_string),
        field("embedSubs", true, &O::embed_subs, read_bool),
        field("embedThumbnail", true, &O::embed_thumbnail, read_bool),
        field("addMetadata", true, &O::add_metadata, read_bool),
        field("writeInfoJson", true, &O::write_info_json, read_bool),
        field("embedChapters", true, &O::embed_chapters, read_bool),
        field("sponsorblock", true, &O::sponsorblock, read_bool),
        field("sponsorblockRemove", true, &O::sponsorblock_remove, read_string),
        field("archive", true, &O::archive, read_bool),
        field("sections", true, &O::sections, read_string),
    };
    return read_record(value, "struct DownloadOptions", fields);
}

}  // namespace vexa
