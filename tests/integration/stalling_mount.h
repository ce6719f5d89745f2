#pragma once

// A mount of stalling_fs over a folder of its own, for the tests of work on a
// share that misbehaves. While hung, every call on it waits (a stat, a mkdir,
// a write, an unlink), as on a network share whose server stopped answering;
// answer() lets them all go on; hang_in("unlink") holds that call only,
// hang_in("getattr:/a") that call on that path (inside the mount) only;
// slow(400) answers every call, each after 400 ms (slow(300, 1500): a random
// time in that range).
// fail("fsync") or fail("flush") makes that call answer EIO until pass()
// (every close(2) flushes).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "infrastructure/process/child_process.h"
#include "support/temp_dir.h"

namespace vexa::test_support {

inline bool mounted_at(const std::filesystem::path& point) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, where, rest;
    while (mounts >> device >> where && std::getline(mounts, rest))
        if (where == point.string()) return true;
    return false;
}

class StallingMount {
  public:
    // Mounts at `point` when given, else at `dir`/mnt.
    explicit StallingMount(const std::filesystem::path& dir, std::optional<std::filesystem::path> point = {})
        : backing_(dir / "backing"),
          flag_(dir / "hang"),
          fail_flag_(dir / "fail"),
          point_(point.value_or(dir / "mnt")) {
        using namespace std::chrono_literals;
        std::filesystem::create_directories(backing_);
        std::filesystem::create_directories(point_);
        ProcessLaunch launch;
        launch.program = VEXA_STALLING_FS;
        launch.args = {backing_.string(), flag_.string(), point_.string(), fail_flag_.string()};
        launch.stdout_mode = OutputMode::discard;
        launch.die_with_parent = true;
        auto spawned = spawn_process(launch);
        if (!spawned) return;
        child_.emplace(std::move(*spawned));
        for (int i = 0; i < 200 && !mounted_at(point_); ++i) std::this_thread::sleep_for(50ms);
    }
    ~StallingMount() {
        using namespace std::chrono_literals;
        answer();
        pass();
        if (!child_) return;
        auto unmount = spawn_process(ProcessLaunch{
            "/usr/bin/fusermount3", {"-u", "-z", point_.string()}, OutputMode::discard, OutputMode::discard});
        if (unmount) (void)unmount->wait();
        if (!child_->wait_for(10s).value_or(std::nullopt)) {
            child_->kill_tree();
            (void)child_->wait();
        }
    }
    StallingMount(const StallingMount&) = delete;
    StallingMount& operator=(const StallingMount&) = delete;

    bool mounted() const { return child_ && mounted_at(point_); }
    const std::filesystem::path& path() const { return point_; }
    void hang() const { write_file(flag_, ""); }
    void hang_in(const std::string& call) const { write_file(flag_, call); }
    void slow(int least_ms, int most_ms = 0) const {
        write_file(flag_, "slow:" + std::to_string(least_ms) +
                              (most_ms > least_ms ? "-" + std::to_string(most_ms) : std::string()));
    }
    void answer() const { std::filesystem::remove(flag_); }
    // The file whose presence hangs the mount (its text naming the call it
    // holds), outside the mount: a program may hang the mount itself.
    const std::filesystem::path& hang_flag() const { return flag_; }
    void fail(const std::string& call) const { write_file(fail_flag_, call); }
    void pass() const { std::filesystem::remove(fail_flag_); }

  private:
    std::filesystem::path backing_, flag_, fail_flag_, point_;
    std::optional<ChildProcess> child_;
};

}  // namespace vexa::test_support
