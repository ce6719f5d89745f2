/*
 * Builds a child's environment from this process's environ. Each inherited entry whose name has a
 * change is dropped, and then each change that has a value is appended, so a change without a
 * value removes that variable from the child.
 */
#include <cstring>
#include <string_view>

#include "infrastructure/process/process_launch.h"

extern char** environ;

namespace vexa {

std::vector<std::string> child_environment(const ProcessLaunch& launch) {
    std::vector<std::string> entries;
    auto changed = [&](std::string_view entry) {
        auto equals = entry.find('=');
        std::string_view name = entry.substr(0, equals);
        for (const auto& change : launch.environment_changes)
            if (change.first == name) return true;
        return false;
    };
    for (char** entry = environ; entry && *entry; ++entry)
        if (!changed(*entry)) entries.emplace_back(*entry);
    for (const auto& [name, value] : launch.environment_changes)
        if (value) entries.push_back(name + "=" + *value);
    return entries;
}

}  // namespace vexa
