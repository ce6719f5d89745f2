#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <string>

#include "models/job.h"

namespace vexa {

class AppHandle;
class JobControl;
class JobQueue;

enum class GateVerdict {
    go,          // yt-dlp may write the file: it is free, or holds this video already
    rename,      // another video has the name: the file needs a name of its own
    unanswered,  // the folder did not show what lies under the name in time: nothing may be written
};

// Decides whether yt-dlp may write the file at `real_path` (its real
// location) for `job`, whose video is `video` (video_key()) in the streams
// `job.files.streams` (the same video in other streams counts as another
// video). The name is
// reserved for the job when the answer is go, while the file is written (the
// attempt lets go of it once the file is finished, at its next gate, or when
// the run ends). The caller holds no other name while it asks, so a wait here
// never waits, through other jobs, for itself.
//
// A name is the job's to write when nothing lies under it; when its finished
// file or partial files are there and every job that records them downloads
// the same video (the same video through another link completes on the file,
// or resumes its partial file); not when another video's job records them, or
// nobody does (a file of unknown origin is never taken for this video). While
// another running job writes the same video into the name, the gate waits
// for it to finish the file; a cancel ends the wait. `waiting` is called once
// when such a wait begins.
asio::awaitable<GateVerdict> pass_output_gate(JobQueue& queue, AppHandle& app, const Job& job,
                                              const std::string& video, const std::string& real_path,
                                              const JobControl& control,
                                              const std::function<void()>& waiting);

}  // namespace vexa
