/*
 * Turns the page's `options` argument for the open-file dialog into DialogOptions, checking each
 * field's type and size as it goes. read_dialog_options finds the value, read_options reads its
 * fields, and read_filter reads each filter. The first failure stops the read, and its text
 * becomes the `options` error of the command.
 */
#include "lib/dialog_options.h"

#include <fmt/format.h>

#include "commands/command_args.h"
#include "models/json_reader.h"

namespace vexa {
namespace {

using Json = nlohmann::ordered_json;

// Caps on what one request may hold: a 33rd filter, or a 65th extension in one filter, is refused.
// The count is checked before any entry is read.
constexpr std::size_t kMaxFilters = 32;
constexpr std::size_t kMaxExtensions = 64;
// Byte limits of a single text: 1024 for names, titles and extensions, and 4096 for defaultPath,
// which holds a path.
constexpr std::size_t kMaxTextBytes = 1024;
constexpr std::size_t kMaxPathBytes = 4096;

// The field `key` of `object`, or nothing when it is missing or null.
const Json* field(const Json& object, const char* key) {
    auto it = object.find(key);
    // A null field is treated like a missing one, so the caller keeps the default.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

tl::expected<std::string, std::string> read_text(const Json& value, std::size_t max_bytes = kMaxTextBytes) {
    auto text = read_string(value);
    // Counts bytes, not characters: a title of 1025 bytes is refused as "text too long" even when
    // it is only a few hundred characters.
    if (text && text->size() > max_bytes) return tl::unexpected(std::string("text too long"));
    return text;
}

tl::expected<FileFilter, std::string> read_filter(const Json& value) {
    if (!value.is_object()) return tl::unexpected(invalid_type_error(value, "a filter object"));
    FileFilter filter;
    if (const Json* name = field(value, "name")) {
        auto text = read_text(*name);
        if (!text) return tl::unexpected(text.error());
        filter.name = std::move(*text);
    }
    if (const Json* extensions = field(value, "extensions")) {
        if (!extensions->is_array()) return tl::unexpected(invalid_type_error(*extensions, "a sequence"));
        if (extensions->size() > kMaxExtensions) return tl::unexpected(std::string("too many extensions"));
        for (const auto& extension : *extensions) {
            auto text = read_text(extension);
            if (!text) return tl::unexpected(text.error());
            filter.extensions.push_back(std::move(*text));
        }
    }
    return filter;
}

tl::expected<DialogOptions, std::string> read_options(const Json& value) {
    if (!value.is_object()) return tl::unexpected(invalid_type_error(value, "an options object"));
    DialogOptions options;
    if (const Json* directory = field(value, "directory")) {
        auto flag = read_bool(*directory);
        if (!flag) return tl::unexpected(flag.error());
        options.directory = *flag;
    }
    if (const Json* title = field(value, "title")) {
        auto text = read_text(*title);
        if (!text) return tl::unexpected(text.error());
        options.title = std::move(*text);
    }
    if (const Json* path = field(value, "defaultPath")) {
        auto text = read_text(*path, kMaxPathBytes);
        if (!text) return tl::unexpected(text.error());
        options.default_path = std::move(*text);
    }
    if (const Json* filters = field(value, "filters")) {
        if (!filters->is_array()) return tl::unexpected(invalid_type_error(*filters, "a sequence"));
        if (filters->size() > kMaxFilters) return tl::unexpected(std::string("too many filters"));
        for (const auto& entry : *filters) {
            auto filter = read_filter(entry);
            if (!filter) return tl::unexpected(filter.error());
            options.filters.push_back(std::move(*filter));
        }
    }
    return options;
}

}  // namespace

tl::expected<DialogOptions, std::string> read_dialog_options(const Json& args) {
    constexpr std::string_view kCommand = "plugin:dialog|open";
    CommandArgs reader(kCommand, args);
    auto value = reader.optional_value("options");
    if (!value) return tl::unexpected(value.error());
    if (!*value) return DialogOptions{};
    auto options = read_options(**value);
    // The reader's `invalid` wraps the inner text so the page sees which argument of which command
    // failed.
    if (!options) return tl::unexpected(reader.invalid("options", options.error()));
    return options;
}

}  // namespace vexa
