#pragma once

#include <array>
#include <cstddef>

namespace vexa {

// The kinds of blocking work (a user's path, a tool, a host). Each kind has a
// bounded share of the blocking pool of its own, so work of one kind that
// hangs (a folder on a stuck mount, a tool that never answers, a silent host)
// only ever waits behind work of its own kind.
enum class BlockingKind : std::size_t {
    probe,          // media probes: yt-dlp in metadata mode
    thumbnail,      // thumbnail cache reads and downloads
    tool_check,     // the user's tool checks: validate_ffmpeg, the environment report, an ffmpeg probe
    folder_check,   // the user's folders: enqueue's folder creation, the settings' folder and tool checks
    file_deletion,  // a removed job's files
    download,       // a running download's own steps: its tool lookup, cookie copy and file steps
    host,           // transfers from release hosts: installs, upgrades, update checks and downloads
    queue,          // the scheduler's looks at output folders
};

inline constexpr std::size_t kBlockingKindCount = 8;

// Threads of each kind's share. A download holds at most three at once (its
// three tool finders) and at most five run, so a download never waits for a
// thread; the user's own kinds are few, a click does not need more.
inline constexpr std::array<std::size_t, kBlockingKindCount> kBlockingShareThreads = {
    8,   // probe
    8,   // thumbnail (four of them for downloads, see AppState)
    4,   // tool_check
    4,   // folder_check
    4,   // file_deletion
    16,  // download
    4,   // host
    4,   // queue
};

// Threads a share may grow to when all of its threads are taken. Every piece
// of work handed to a share counts, however it is handed over (post,
// run_blocking, run_side_by_side). Only the user's own paths grow: work there
// may hang on a mount that stops answering, and the callers stop waiting for
// it (run_on_path) while it goes on. With
// kCallsPerPlace calls at most on each place, sixteen places may hang at
// once before ordinary work there waits for a thread, and threads of work
// given up on come on top (kMostAbandonedThreads).
inline constexpr std::array<std::size_t, kBlockingKindCount> kBlockingShareMostThreads = {
    8,   // probe
    32,  // thumbnail: the cache's files
    4,   // tool_check
    64,  // folder_check
    64,  // file_deletion
    64,  // download: the attempt's file steps and its log
    4,   // host
    64,  // queue: the scheduler's looks at the output folders
};

}  // namespace vexa
