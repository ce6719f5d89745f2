// The scheduler looks at the output folders of queued jobs whose link is in
// use (a job never starts beside a run of its own link into its own folder).
// Folders on a mount that stopped answering must hold up only their own
// jobs: a job of the same link into an ordinary folder starts while the
// mount still hangs, however many of its folders are waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "stalling_mount.h"
#include "support/queue_world.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::QueueWorld;
using test_support::StallingMount;

bool started(const QueueWorld& world, const std::string& id) {
    auto ids = world.runner.started();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Long enough for the limit on the hung folders (5 s) and a loaded machine;
// the job either starts while the mount hangs or not at all.
constexpr auto kStartsBesideTheMount = 40s;

TEST(QueueHungFolders, AJobIntoAnOrdinaryFolderStartsWhileItsLinksOtherFoldersHang) {
    const std::string link = "https://example.com/same";
    // How many of the link's queued jobs go into folders on the hung mount:
    // fewer than, as many as, and more than the threads of the queue's share.
    for (int hung_folders : {1, 4, 8}) {
        QueueWorld world(5);
        StallingMount mount(world.dir.path());
        if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
        std::filesystem::create_directories(world.dir / "out");
        std::filesystem::create_directories(world.dir / "other");

        world.insert("j1", 100, "queued", link, (world.dir / "out").string());
        world.start();
        ASSERT_TRUE(eventually([&] { return started(world, "j1"); }));

        mount.hang();
        for (int i = 0; i < hung_folders; ++i)
            world.insert("h" + std::to_string(i), 200 + i, "queued", link,
                         (mount.path() / ("f" + std::to_string(i))).string());
        world.insert("o1", 900, "queued", link, (world.dir / "other").string());
        world.queue->wake();

        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(eventually([&] { return started(world, "o1"); }, kStartsBesideTheMount))
            << hung_folders << " folders on the hung mount";
        const auto waited = std::chrono::steady_clock::now() - began;
        // Nothing on the hung mount has started, and the mount still hangs.
        for (int i = 0; i < hung_folders; ++i) EXPECT_FALSE(started(world, "h" + std::to_string(i)));
        EXPECT_EQ(world.status("o1"), "starting") << hung_folders;
        RecordProperty(
            "waited_ms_" + std::to_string(hung_folders),
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));

        // Once the mount answers, jobs into it start too, as many as the
        // free places allow (j1 and o1 hold two of five).
        mount.answer();
        const int free_places = std::min(hung_folders, 3);
        EXPECT_TRUE(eventually(
            [&] {
                int into_mount = 0;
                for (int i = 0; i < hung_folders; ++i) into_mount += started(world, "h" + std::to_string(i));
                return into_mount == free_places;
            },
            30s))
            << hung_folders;
    }
}

}  // namespace
}  // namespace vexa
