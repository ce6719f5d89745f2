/*
 * Lists the places where a named tool may be: the tools folder and the executable's folder
 * unchecked, then the first absolute PATH entry whose file of that name the environment's look
 * finds executable.
 */
#include "infrastructure/tools/locate_tool.h"

namespace vexa {
namespace {

// Splits on ':' keeping empty entries: "a::b" gives "a", "", "b", and "" gives one empty entry;
// empty ones are later dropped as not absolute.
std::vector<std::string_view> split_path_variable(std::string_view value) {
    std::vector<std::string_view> entries;
    while (true) {
        auto colon = value.find(':');
        entries.push_back(value.substr(0, colon));
        if (colon == std::string_view::npos) break;
        value.remove_prefix(colon + 1);
    }
    return entries;
}

}  // namespace

std::vector<ToolCandidate> locate_tool(std::string_view name, const ToolEnvironment& environment) {
    std::vector<ToolCandidate> candidates;
    if (environment.tools_dir) candidates.push_back({*environment.tools_dir / name, "app-data"});
    if (environment.executable_dir) candidates.push_back({*environment.executable_dir / name, "app-dir"});
    if (environment.path_variable) {
        for (auto entry : split_path_variable(*environment.path_variable)) {
            auto path = std::filesystem::path(entry);
            if (!path.is_absolute()) continue;
            path /= name;
            // A folder that does not answer in time holds no tool for this search.
            if (environment.look(path).executable) {
                candidates.push_back({std::move(path), "path"});
                break;
            }
        }
    }
    return candidates;
}

}  // namespace vexa
