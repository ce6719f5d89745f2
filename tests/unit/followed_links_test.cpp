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
// says which of its folders are other mounts: "share" a FUSE mount with a
// tmpfs "inner" in it, "other" an NFS mount, "local" a tmpfs. Links on
// "share" would be seen if a walk looked at them out of turn.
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
        fs::create_symlink("../real", base_ / "local" / "out");
        fs::create_symlink("real", base_ / "known");
        fs::create_symlink("share/x/../../real", base_ / "through");
        fs::create_symlink("local/../real", base_ / "local-up");
        // On "share" (a link there would be seen if the walk looked at it out
        // of turn), and on "other", a second remote mount.
        fs::create_directories(base_ / "share" / "x");
        fs::create_directories(base_ / "share" / "inner");
        fs::create_directories(base_ / "other");
        fs::create_symlink("../real", base_ / "share" / "inside");
        fs::create_symlink(base_ / "real" / "sub", base_ / "share" / "to-sub");
        fs::create_symlink(base_ / "other" / "y", base_ / "share" / "to-other");
        fs::create_symlink("../sub", base_ / "share" / "inner" / "up");
        fs::create_symlink(base_ / "other" / "loop", base_ / "share" / "loop");
        fs::create_symlink(base_ / "share" / "loop", base_ / "other" / "loop");
        fs::create_symlink(base_ / "share" / "x", base_ / "other" / "back");
        fs::create_symlink("share/to-other", base_ / "via");
    }

    MountTable mounts() const {
        return MountTable::parse(
            "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
            "40 22 0:50 / " +
            (base_ / "share").string() +
            " rw,nosuid - fuse.stalling stalling rw\n"
            "41 22 0:51 / " +
            (base_ / "local").string() + " rw shared:3 - tmpfs tmpfs rw\n" + "42 22 0:52 / " +
            (base_ / "other").string() + " rw - nfs4 nas:/v rw\n" + "43 40 0:53 / " +
            (base_ / "share" / "inner").string() + " rw - tmpfs tmpfs rw\n");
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
    EXPECT_EQ(followed.waits_for, (base_ / "share").string()) << "the mount it needs a turn on";
    EXPECT_TRUE(followed.climbs_unwalked());
    const FollowedPath plain =
        follow_links((base_ / "remote" / "y").string(), mounts(), [](const std::string&) { return true; });
    EXPECT_EQ(plain.reached, (base_ / "share").string());
    EXPECT_FALSE(plain.climbs_unwalked());
}

// A walk that stops before a remote mount goes on within that mount's turn,
// as far as the next remote mount, until it ends: where the path leads and
// the mounts whose turns it took on the way.
TEST_F(FollowedLinks, LinksOnARemoteMountAreFollowedWithinItsTurn) {
    struct Case {
        const char* what;
        fs::path given;
        fs::path leads_to;
        std::vector<fs::path> turns;
    };
    const fs::path share = base_ / "share", other = base_ / "other";
    const std::vector<Case> cases = {
        {"a path on the mount", share / "x" / "y", share / "x" / "y", {share}},
        {"a link on the mount to the root file system",
         share / "to-sub" / "y",
         base_ / "real" / "sub" / "y",
         {share}},
        {"a link on the mount into another", share / "to-other" / "z", other / "y" / "z", {share, other}},
        {"a link into the mount, a link on it into another",
         base_ / "via" / "z",
         other / "y" / "z",
         {share, other}},
        {"a link on the other mount back into the first",
         other / "back" / "z",
         share / "x" / "z",
         {other, share}},
        {"a mount inside the mount is held by it",
         share / "inner" / "up" / "z",
         share / "sub" / "z",
         {share}},
        {"a link through the mount and back up", base_ / "through" / "sub", base_ / "real" / "sub", {share}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FollowedPath followed =
            follow_links(c.given.string(), mounts(), [](const std::string&) { return true; });
        std::vector<fs::path> turns;
        while (!followed.waits_for.empty()) {
            turns.push_back(followed.waits_for);
            followed = follow_links_within(followed, mounts(), [](const std::string&) { return true; });
        }
        EXPECT_EQ(followed.path(), c.leads_to.string());
        EXPECT_EQ(turns, c.turns);
    }

    // Links that loop from one mount to the other: each turn goes on a few
    // links, until the walk is taken to loop.
    FollowedPath looping =
        follow_links((share / "loop").string(), mounts(), [](const std::string&) { return true; });
    std::size_t turns = 0;
    while (!looping.waits_for.empty() && turns <= 2 * kMostLinkHops) {
        ++turns;
        looping = follow_links_within(looping, mounts(), [](const std::string&) { return true; });
    }
    EXPECT_TRUE(looping.waits_for.empty());
    EXPECT_EQ(looping.path(), (share / "loop").string());
    EXPECT_GT(turns, 2u);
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
        std::string held_by;   // the mount whose turns looks at the path take
    };
    const std::vector<Case> cases = {
        {"/home/u/Videos", {"/"}, {}, true, ""},
        {"/srv/share/a", {"/", "/srv/share"}, {"/srv/share"}, false, "/srv/share"},
        {"/srv/share/inner/n0", {"/", "/srv/share", "/srv/share/inner"}, {"/srv/share"}, false, "/srv/share"},
        {"/home/u/ov/films",
         {"/", "/srv/share", "/scratch", "/home/u/ov"},
         {"/srv/share"},
         false,
         "/srv/share"},
        {"/home/u/my,ov/x", {"/", "/scratch", "/home/u/my,ov"}, {}, true, ""},
        {"/srv/bind/x", {"/", "/srv/bind"}, {"/srv/bind"}, false, "/srv/bind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(table.chain_of(c.path), c.chain);
        EXPECT_EQ(table.remote_in(table.chain_of(c.path)), c.remote);
        EXPECT_EQ(table.answers_at_once(table.mount_point_of(c.path)), c.answers_at_once);
        EXPECT_EQ(table.held_by(c.path), c.held_by);
    }
    EXPECT_EQ(table.device_of("/srv/bind"), table.device_of("/srv/share"));
}

}  // namespace
}  // namespace vexa
