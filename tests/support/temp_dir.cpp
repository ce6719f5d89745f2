/*
 * Makes uniquely named scratch folders with mkdtemp and removes them on destruction, every error
 * there going into an error_code so the destructor never throws; small file helpers for tests sit
 * beside it.
 */
#include "temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vexa::test_support {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are passed over because permissions follows links and would change a target
        // outside the tree; a folder's rights come back before the iterator steps into it.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

int file_mode(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return static_cast<int>(info.st_mode & 07777);
}

std::string folder_of_length(const fs::path& top, std::size_t length) {
    std::string folder = top.string();
    while (folder.size() + 201 < length) folder += "/" + std::string(200, 'd');
    return folder + "/" + std::string(length - folder.size() - 1, 'e');
}

}  // namespace vexa::test_support
