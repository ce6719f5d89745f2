#include "infrastructure/fs/followed_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "infrastructure/fs/mount_point.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// Links in a folder on the root file system, and a table of mounts that
// says which of its folders are other mounts: "share" a FUSE mount (that is
// in truth a link here, so a look at it would be seen), "local" a tmpfs.
class FollowedLinks : public ::testing::Test {
  protected:
    FollowedLinks() {
        fs::create_directories(base_ / "real" / "sub");
        fs::create_directories(base_ / "local");
        fs::create_symlink(base_ / "real", base_ / "abs");
        fs::create_symlink("real", base_ / "rel");
        fs::create_symlink("abs", base_ / "chain");
        fs::create_symlink("../real", base_ / "real" / "up");
        fs::create_symlink("loop-b", base_ / "loop-a");
        fs::create_symlink("loop-a", base_ / "loop-b");
        fs::create_symlink(base_ / "missing" / "deeper", base_ / "dangling");
        fs::create_symlink(base_ / "share" / "inside", base_ / "remote");
        fs::create_symlink("real", base_ / "share");
        fs::create_symlink("../real", base_ / "local" / "out");
        fs::create_symlink("real", base_ / "known");
        fs::create_symlink("share/x/../../real", base_ / "through");
        fs::create_symlink("local/../real", base_ / "local-up");
    }

    MountTable mounts() const {
        return MountTable::parse(
            "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
            "40 22 0:50 / " +
            (base_ / "share").string() +
            " rw,nosuid - fuse.stalling stalling rw\n"
            "41 22 0:51 / " +
            (base_ / "local").string() + " rw shared:3 - tmpfs tmpfs rw\n");
    }

    std::string follow(const fs::path& path) const {
        const std::string known = (base_ / "known").string();
        return follow_links(path.string(), mounts(), [&](const std::string& part) { return part != known; })
            .path();
    }

    test_support::TempDir dir_{"vexa-links"};
    // Where the temporary folder itself leads: the base of every expected path.
    fs::path base_ = fs::canonical(dir_.path());
};

TEST_F(FollowedLinks, EachLinkIsFollowedUntilThePathEntersAnotherMount) {
    struct Case {
        const char* what;
        fs::path given;
        fs::path leads_to;
    };
    const std::vector<Case> cases = {
        {"a path with no link", base_ / "real" / "sub" / "x", base_ / "real" / "sub" / "x"},
        {"an absolute link", base_ / "abs" / "sub" / "x", base_ / "real" / "sub" / "x"},
        {"a relative link", base_ / "rel" / "sub", base_ / "real" / "sub"},
        {"a link to a link", base_ / "chain" / "sub" / "x", base_ / "real" / "sub" / "x"},
        {"a relative link up and back", base_ / "real" / "up" / "up" / "sub", base_ / "real" / "sub"},
        {"links that loop", base_ / "loop-a" / "x", base_ / "loop-a" / "x"},
        {"a dangling link", base_ / "dangling" / "x", base_ / "missing" / "deeper" / "x"},
        {"a link into another mount", base_ / "remote" / "x", base_ / "share" / "inside" / "x"},
        {"another mount itself", base_ / "share" / "y", base_ / "share" / "y"},
        {"a link on a local mount", base_ / "local" / "out" / "sub", base_ / "real" / "sub"},
        {"a place not to look at", base_ / "known" / "x", base_ / "known" / "x"},
        {"the link itself", base_ / "abs", base_ / "real"},
        {"the root", "/", "/"},
        // Where ".." leads beyond another mount depends on links there: the
        // walk does not look, and leaves the way to that mount as it is.
        {"a link through another mount and back up", base_ / "through" / "sub",
         base_ / "share" / "x" / ".." / ".." / "real" / "sub"},
        {"a link through a local mount and back up", base_ / "local-up" / "sub", base_ / "real" / "sub"},
    };
    for (const auto& c : cases) EXPECT_EQ(follow(c.given), c.leads_to.string()) << c.what;
}

TEST_F(FollowedLinks, AWalkStoppedBeforeAnotherMountSaysHowFarItGot) {
    const FollowedPath followed =
        follow_links((base_ / "through" / "sub").string(), mounts(), [](const std::string&) { return true; });
    EXPECT_EQ(followed.reached, (base_ / "share").string());
    EXPECT_EQ(followed.rest, "x/../../real/sub");
    EXPECT_TRUE(followed.climbs_unwalked());
    const FollowedPath plain =
        follow_links((base_ / "remote" / "y").string(), mounts(), [](const std::string&) { return true; });
    EXPECT_EQ(plain.reached, (base_ / "share").string());
    EXPECT_FALSE(plain.climbs_unwalked());
}

TEST(LexicalPrefix, IsThePathUpToItsFirstClimb) {
    EXPECT_EQ(lexical_prefix("/a/b/../c"), "/a/b");
    EXPECT_EQ(lexical_prefix("/a//./b/"), "/a/b");
    EXPECT_EQ(lexical_prefix("/../a"), "/");
    EXPECT_EQ(lexical_prefix("/"), "/");
}

TEST(MountTable, TellsTheMountsThatAnswerAtOnceFromTheOthers) {
    const MountTable table = MountTable::parse(
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:40 / /tmp rw - tmpfs tmpfs rw\n"
        "31 22 0:41 / /mnt/my\\040nas rw shared:5 master:2 - nfs4 nas:/v rw\n"
        "32 22 0:42 / /home/u/fuse rw - fuse.sshfs host: rw\n"
        "33 22 0:43 / /home rw - btrfs /dev/sda2 rw\n"
        "34 22 0:44 / /broken\n");
    EXPECT_TRUE(table.answers_at_once("/"));
    EXPECT_TRUE(table.answers_at_once("/tmp"));
    EXPECT_TRUE(table.answers_at_once("/home"));
    EXPECT_FALSE(table.answers_at_once("/mnt/my nas"));
    EXPECT_FALSE(table.answers_at_once("/home/u/fuse"));
    EXPECT_FALSE(table.answers_at_once("/broken")) << "a type not known to be local may hang";
    EXPECT_FALSE(table.answers_at_once("/not-a-mount"));
    EXPECT_EQ(table.mount_point_of("/home/u/fuse/a"), "/home/u/fuse");
    EXPECT_EQ(table.mount_point_of("/home/u/Videos"), "/home");
}

// Mounts inside mounts and an overlay: a look passes through every mount on
// its way and through the mounts of the folders an overlay lays over one
// another; only the mounts whose own file system may hang are remote.
TEST(MountTable, KnowsEveryMountALookPassesThrough) {
    const MountTable table = MountTable::parse(
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 22 0:40 / /srv/share rw - fuse.stalling stalling rw\n"
        "31 30 0:41 / /srv/share/inner rw - tmpfs none rw\n"
        "32 22 0:42 / /scratch rw - tmpfs none rw\n"
        "33 22 0:43 / /home/u/ov rw - overlay overlay "
        "rw,lowerdir=/srv/share/low:/opt/l\\:2,upperdir=/scratch/up,workdir=/scratch/work\n"
        "34 22 0:44 / /home/u/my\\054ov rw - overlay overlay rw,lowerdir+=/opt/a,lowerdir+=/scratch/b\n"
        "35 22 0:40 /sub /srv/bind rw - fuse.stalling stalling rw\n");
    struct Case {
        const char* path;
        std::vector<std::string> chain;
        std::vector<std::string> remote;
        bool answers_at_once;  // of the path's own mount
    };
    const std::vector<Case> cases = {
        {"/home/u/Videos", {"/"}, {}, true},
        {"/srv/share/a", {"/", "/srv/share"}, {"/srv/share"}, false},
        {"/srv/share/inner/n0", {"/", "/srv/share", "/srv/share/inner"}, {"/srv/share"}, false},
        {"/home/u/ov/films", {"/", "/srv/share", "/scratch", "/home/u/ov"}, {"/srv/share"}, false},
        {"/home/u/my,ov/x", {"/", "/scratch", "/home/u/my,ov"}, {}, true},
        {"/srv/bind/x", {"/", "/srv/bind"}, {"/srv/bind"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(table.chain_of(c.path), c.chain);
        EXPECT_EQ(table.remote_in(table.chain_of(c.path)), c.remote);
        EXPECT_EQ(table.answers_at_once(table.mount_point_of(c.path)), c.answers_at_once);
    }
    EXPECT_EQ(table.device_of("/srv/bind"), table.device_of("/srv/share"));
}

}  // namespace
}  // namespace vexa
