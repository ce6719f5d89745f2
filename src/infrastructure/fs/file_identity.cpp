#include "infrastructure/fs/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "infrastructure/process/unique_fd.h"

namespace vexa {
namespace {

constexpr std::size_t kMaxHandleBytes = 128;                 // MAX_HANDLE_SZ
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;  // FUSE_SUPER_MAGIC

std::int64_t nanoseconds(const struct statx_timestamp& at) {
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

void append_hex(std::string& out, const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0f]);
    }
}

// The file system's handle for the open file: its type and its bytes. For
// most file systems it holds the inode and its generation number.
std::optional<std::string> handle_of(int fd) {
    alignas(struct file_handle) std::array<unsigned char, sizeof(struct file_handle) + kMaxHandleBytes>
        room{};
    auto* handle = reinterpret_cast<struct file_handle*>(room.data());
    handle->handle_bytes = kMaxHandleBytes;
    int mount_id = 0;
    if (::name_to_handle_at(fd, "", handle, &mount_id, AT_EMPTY_PATH) != 0) return std::nullopt;
    if (handle->handle_bytes == 0 || handle->handle_bytes > kMaxHandleBytes) return std::nullopt;
    std::string text;
    std::uint32_t type = static_cast<std::uint32_t>(handle->handle_type);
    unsigned char type_bytes[sizeof type];
    std::memcpy(type_bytes, &type, sizeof type);
    append_hex(text, type_bytes, sizeof type);
    append_hex(text, handle->f_handle, handle->handle_bytes);
    return text;
}

// Whether the file system's handles name files. A FUSE handle names the
// server's node for a path instead: a server built on paths (the high-level
// libfuse interface, sshfs among them) gives it to the next file under the
// same name, and a new one to the same file once the kernel has forgotten
// the node.
bool handles_name_files(int fd) {
    struct statfs info {};
    return ::fstatfs(fd, &info) == 0 && info.f_type != kFuseMagic;
}

}  // namespace

std::optional<FileIdentity> regular_file_identity(int folder, const std::string& name) {
    UniqueFd file(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct statx info {};
    if (::statx(file.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return std::nullopt;
    if ((info.stx_mask & STATX_TYPE) == 0 || !S_ISREG(info.stx_mode)) return std::nullopt;

    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
    identity.inode = info.stx_ino;
    identity.changed_ns = nanoseconds(info.stx_ctime);
    identity.size = info.stx_size;
    if ((info.stx_mask & STATX_BTIME) != 0) identity.born_ns = nanoseconds(info.stx_btime);
    if (handles_name_files(file.get())) identity.handle = handle_of(file.get());
    return identity;
}

}  // namespace vexa
