#include "infrastructure/fs/mount_point.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vexa {
namespace {

// mountinfo writes a blank, tab, line end and backslash in a path as \ and three octal digits.
std::string unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            bool octal = true;
            for (char c : digits) octal = octal && c >= '0' && c <= '7';
            if (octal) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The blank-separated fields of a mountinfo line.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const auto blank = line.find(' ');
        if (blank != 0) fields.push_back(line.substr(0, blank));
        if (blank == std::string_view::npos) break;
        line.remove_prefix(blank + 1);
    }
    return fields;
}

// File systems on a local disk or in memory: a look at a path there answers
// at once unless the machine itself is in trouble.
constexpr std::array<std::string_view, 11> kLocalTypes = {
    "ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "bcachefs", "zfs", "tmpfs", "ramfs", "overlay",
};

// Splits `text` at each `separator` that no backslash escapes.
std::vector<std::string> split_unescaped(std::string_view text, char separator) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == separator) {
            parts.back() += separator;
            ++i;
        } else if (text[i] == separator) {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    return parts;
}

// The folders an overlay lays over one another, from its options
// ("lowerdir=/a:/b,upperdir=/c,workdir=/d", or one "lowerdir+=" per folder).
std::vector<std::string> overlay_layers(std::string_view options) {
    std::vector<std::string> layers;
    for (const std::string& option : split_unescaped(options, ',')) {
        const auto equals = option.find('=');
        if (equals == std::string::npos) continue;
        std::string name = option.substr(0, equals);
        if (!name.empty() && name.back() == '+') name.pop_back();
        if (name != "lowerdir" && name != "upperdir" && name != "workdir" && name != "datadir") continue;
        for (std::string& folder : split_unescaped(unescape(option.substr(equals + 1)), ':'))
            if (!folder.empty() && folder.front() == '/') layers.push_back(std::move(folder));
    }
    return layers;
}

// Mounts inside mounts inside overlays: deeper than this, a table is taken
// to loop and the rest is left out.
constexpr int kMostChainDepth = 8;

}  // namespace

bool path_is_under(std::string_view path, std::string_view place) {
    if (place == "/") return !path.empty() && path.front() == '/';
    return path.starts_with(place) && (path.size() == place.size() || path[place.size()] == '/');
}

MountTable MountTable::parse(std::string_view mountinfo) {
    MountTable table;
    while (!mountinfo.empty()) {
        auto end = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, end);
        mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
        const auto fields = fields_of(line);
        if (fields.size() < 5) continue;
        Mount mount{unescape(fields[4]), {}, std::string(fields[2]), {}};
        if (mount.point.empty() || mount.point.front() != '/') continue;
        // Optional fields come before the separator; the type, the source
        // and the file system's options follow it.
        const auto separator = std::find(fields.begin() + 5, fields.end(), "-");
        if (separator != fields.end() && separator + 1 != fields.end()) {
            mount.type = unescape(*(separator + 1));
            if (mount.type == "overlay" && separator + 3 < fields.end())
                mount.layers = overlay_layers(*(separator + 3));
        }
        table.mounts_.push_back(std::move(mount));
    }
    return table;
}

MountTable MountTable::of_this_process() {
    std::ifstream file("/proc/self/mountinfo");
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return parse(text.str());
}

std::string MountTable::mount_point_of(const std::string& path) const {
    std::string best = "/";
    for (const auto& mount : mounts_)
        if (mount.point.size() > best.size() && path_is_under(path, mount.point)) best = mount.point;
    return best;
}

const MountTable::Mount* MountTable::mount_at(const std::string& point) const {
    const Mount* found = nullptr;
    for (const auto& mount : mounts_)
        if (mount.point == point) found = &mount;
    return found;
}

bool MountTable::is_local(const std::string& point) const {
    if (point == "/") return true;
    const Mount* mount = mount_at(point);
    return mount && std::find(kLocalTypes.begin(), kLocalTypes.end(), mount->type) != kLocalTypes.end();
}

void MountTable::add_chain(const std::string& path, std::vector<std::string>& chain, int depth) const {
    std::vector<const Mount*> along;
    for (const auto& mount : mounts_)
        if (path_is_under(path, mount.point)) along.push_back(&mount);
    std::stable_sort(along.begin(), along.end(),
                     [](const Mount* a, const Mount* b) { return a->point.size() < b->point.size(); });
    auto add = [&chain](const std::string& point) {
        if (std::find(chain.begin(), chain.end(), point) == chain.end()) chain.push_back(point);
    };
    add("/");
    for (const Mount* mount : along) {
        // Of mounts over one another at one point, the last one is seen.
        if (mount != mount_at(mount->point)) continue;
        // The root's own layers (a container's) are not in this namespace.
        if (depth < kMostChainDepth && mount->point != "/")
            for (const auto& layer : mount->layers) add_chain(layer, chain, depth + 1);
        add(mount->point);
    }
}

std::vector<std::string> MountTable::chain_of(const std::string& path) const {
    std::vector<std::string> chain;
    add_chain(path, chain, 0);
    return chain;
}

bool MountTable::answers_at_once(const std::string& point) const {
    if (point != "/" && !mount_at(point)) return false;
    const auto chain = chain_of(point);
    return std::all_of(chain.begin(), chain.end(), [this](const std::string& p) { return is_local(p); });
}

std::vector<std::string> MountTable::remote_in(const std::vector<std::string>& chain) const {
    std::vector<std::string> remote;
    for (const auto& point : chain)
        if (!is_local(point)) remote.push_back(point);
    return remote;
}

std::string MountTable::held_by(const std::string& path) const {
    const auto remote = remote_in(chain_of(path));
    return remote.empty() ? std::string() : remote.back();
}

std::string MountTable::device_of(const std::string& point) const {
    const Mount* mount = mount_at(point);
    return mount ? mount->device : std::string();
}

std::string mount_point_in(std::string_view mountinfo, const std::string& path) {
    return MountTable::parse(mountinfo).mount_point_of(path);
}

std::string mount_point_of(const std::string& path) {
    return MountTable::of_this_process().mount_point_of(path);
}

}  // namespace vexa
