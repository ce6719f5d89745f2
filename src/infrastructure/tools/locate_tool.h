#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/tools/tool_environment.h"

namespace vexa {

// A place where a tool may be, with the label of where it came from.
struct ToolCandidate {
    std::filesystem::path path;
    std::string source;

    bool operator==(const ToolCandidate&) const = default;
};

// The places to try for the tool file `name`, in this order: the tools
// directory ("app-data"), the running executable's directory ("app-dir")
// and the first PATH directory holding an executable file of that name
// ("path"), each looked at with the environment's look. The first two are
// not tested here.
//
// Only absolute PATH entries are searched: an empty entry means the working
// directory, and ".", "bin" or "../x" lead somewhere below it, where a file
// planted there would be run.
std::vector<ToolCandidate> locate_tool(std::string_view name, const ToolEnvironment& environment);

}  // namespace vexa
