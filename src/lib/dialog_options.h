#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace vexa {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any

    bool operator==(const FileFilter&) const = default;
};

// The page's options for the file dialog (`plugin:dialog|open`).
struct DialogOptions {
    bool directory = false;
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_path;  // where the dialog opens; empty for the toolkit's choice

    bool operator==(const DialogOptions&) const = default;
};

// Reads `args.options`: a missing or null value, or a missing or null field,
// takes the default. A value of the wrong type, or more filters or
// extensions than a dialog can show, fails with the dispatcher's
// "invalid args `options` for command `plugin:dialog|open`: ..." text.
tl::expected<DialogOptions, std::string> read_dialog_options(const nlohmann::ordered_json& args);

}  // namespace vexa
