/*
 * Resolves the links of an absolute path by hand, one component at a time with lstat and
 * read_symlink, so that no look touches a mount that may hang. walk keeps a queue of components
 * still to visit and puts each link's target in front of it. follow_links starts at "/";
 * follow_links_within resumes a stopped result and carries its hop count, so a loop across both
 * calls is still caught.
 */
#include "infrastructure/fs/followed_links.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <system_error>

namespace vexa {
namespace {

using Components = std::deque<std::string>;

// Drops empty and "." parts but keeps "..", which only the walk can resolve; the root is left out,
// e.g. "/a/./b/" gives a, b.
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
    FollowedPath followed;
    followed.reached = normal_form(reached);
    for (const auto& part : rest) {
        if (!followed.rest.empty()) followed.rest += '/';
        followed.rest += part;
    }
    return followed;
}

// The walk of `rest` from `reached` (which holds no link): components whose
// looks wait for no mount, or for `open` only, are looked at.
FollowedPath walk(std::filesystem::path reached, Components rest, std::size_t hops, const std::string& given,
                  const MountTable& mounts, const std::function<bool(const std::string&)>& may_look,
                  const std::string& open) {
    auto stop = [&](const std::filesystem::path& at, std::string waits_for) {
        FollowedPath followed = stopped_at(at, rest);
        followed.waits_for = std::move(waits_for);
        followed.given = given;
        followed.hops = hops;
        return followed;
    };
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
        // A mount other than the one the caller holds a turn on stops the walk before next is
        // looked at, and is named in waits_for.
        if (std::string holder = mounts.held_by(next_text); !holder.empty() && holder != open)
            return stop(next, std::move(holder));
        if (!may_look(next_text)) return stop(next, {});
        struct stat info {};
        if (::lstat(next_text.c_str(), &info) != 0) return stop(next, {});
        if (!S_ISLNK(info.st_mode)) {
            reached = next;
            continue;
        }
        // Past kMostLinkHops the path is taken to loop and is reported as given, with no rest.
        if (++hops > kMostLinkHops) return FollowedPath{given, {}, {}, given, hops};
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(next, error);
        if (error || target.empty()) return stop(next, {});
        // An absolute target restarts from the root; a relative one resolves against the folder
        // holding the link, which reached already is.
        if (target.is_absolute()) reached = "/";
        Components leads = components_of(target);
        // The target's components go before what is left, so a link to a link is followed in turn,
        // e.g. rest [c] with target x/y becomes [x, y, c].
        rest.insert(rest.begin(), leads.begin(), leads.end());
    }
    return FollowedPath{normal_form(reached), {}, {}, given, hops};
}

}  // namespace

bool FollowedPath::climbs_unwalked() const {
    const Components parts = components_of(rest);
    return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

std::string FollowedPath::path() const {
    if (rest.empty()) return reached;
    const std::string joined = reached == "/" ? "/" + rest : reached + "/" + rest;
    // A join with an unwalked ".." is left unnormalized, since folding it lexically could skip a
    // link.
    return climbs_unwalked() ? joined : normal_form(joined);
}

std::string lexical_prefix(const std::string& path) {
    std::filesystem::path prefix = "/";
    for (auto& part : components_of(path)) {
        // Stops at the first "..", e.g. "/a/b/../c" gives "/a/b".
        if (part == "..") break;
        prefix /= part;
    }
    return normal_form(std::move(prefix));
}

FollowedPath follow_links(const std::string& path, const MountTable& mounts,
                          const std::function<bool(const std::string&)>& may_look) {
    const std::filesystem::path given(path);
    const std::string given_text = normal_form(given);
    if (!given.is_absolute()) return {given_text, {}, {}, given_text, 0};
    return walk("/", components_of(given), 0, given_text, mounts, may_look, {});
}

FollowedPath follow_links_within(const FollowedPath& stopped, const MountTable& mounts,
                                 const std::function<bool(const std::string&)>& may_look) {
    // A walk that ended, or stopped for a reason other than a mount, is returned unchanged.
    if (stopped.waits_for.empty()) return stopped;
    // The walk stopped before the last component of `reached`: it goes on
    // from its parent, which holds no link.
    const std::filesystem::path at(stopped.reached);
    Components rest = components_of(stopped.rest);
    rest.push_front(at.filename().string());
    return walk(at.parent_path(), std::move(rest), stopped.hops, stopped.given, mounts, may_look,
                stopped.waits_for);
}

}  // namespace vexa
