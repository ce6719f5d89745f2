#include "infrastructure/fs/followed_links.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <system_error>

namespace vexa {
namespace {

using Components = std::deque<std::string>;

Components components_of(const std::filesystem::path& path) {
    Components parts;
    for (const auto& part : path.relative_path()) {
        std::string text = part.string();
        if (!text.empty() && text != ".") parts.push_back(std::move(text));
    }
    return parts;
}

std::string normal_form(std::filesystem::path path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

FollowedPath stopped_at(const std::filesystem::path& reached, const Components& rest) {
    FollowedPath followed{normal_form(reached), {}};
    for (const auto& part : rest) {
        if (!followed.rest.empty()) followed.rest += '/';
        followed.rest += part;
    }
    return followed;
}

}  // namespace

bool FollowedPath::climbs_unwalked() const {
    const Components parts = components_of(rest);
    return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

std::string FollowedPath::path() const {
    if (rest.empty()) return reached;
    const std::string joined = reached == "/" ? "/" + rest : reached + "/" + rest;
    return climbs_unwalked() ? joined : normal_form(joined);
}

std::string lexical_prefix(const std::string& path) {
    std::filesystem::path prefix = "/";
    for (auto& part : components_of(path)) {
        if (part == "..") break;
        prefix /= part;
    }
    return normal_form(std::move(prefix));
}

FollowedPath follow_links(const std::string& path, const MountTable& mounts,
                          const std::function<bool(const std::string&)>& may_look) {
    const std::filesystem::path given(path);
    if (!given.is_absolute()) return {normal_form(given), {}};
    std::filesystem::path reached = "/";
    Components rest = components_of(given);
    std::size_t hops = 0;
    while (!rest.empty()) {
        std::string part = std::move(rest.front());
        rest.pop_front();
        if (part == "..") {
            // `reached` has no link left in it: its parent is where ".." leads.
            reached = reached.parent_path();
            continue;
        }
        const std::filesystem::path next = reached / part;
        const std::string next_text = next.string();
        if (!mounts.answers_at_once(mounts.mount_point_of(next_text)) || !may_look(next_text))
            return stopped_at(next, rest);
        struct stat info {};
        if (::lstat(next_text.c_str(), &info) != 0) return stopped_at(next, rest);
        if (!S_ISLNK(info.st_mode)) {
            reached = next;
            continue;
        }
        if (++hops > kMostLinkHops) return {normal_form(given), {}};
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(next, error);
        if (error || target.empty()) return stopped_at(next, rest);
        if (target.is_absolute()) reached = "/";
        Components leads = components_of(target);
        rest.insert(rest.begin(), leads.begin(), leads.end());
    }
    return {normal_form(reached), {}};
}

}  // namespace vexa
