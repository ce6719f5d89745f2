#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "models/job.h"

namespace vexa {

class AppHandle;
class JobControl;
class JobQueue;

// Whose is what lies under a name yt-dlp is about to write: the finished file
// at the path, the partial files of the name (".part", ".ytdl", fragments,
// the streams of a merge) and its sidecars (subtitles, thumbnail, info JSON,
// description), which yt-dlp keeps as "already present" for whatever video it
// writes under the name.
enum class NameOwner {
    nobody,       // nothing lies under the name
    this_video,   // what lies there is known to hold the job's own video, in its streams, as written
    other_video,  // another video's file or partial files lie there, or the video's in other streams
    unknown,      // something nobody recorded, a file changed since it was written,
                  // or the records could not be read: never the job's
    unanswered,   // the folder did not show what lies there in time (or the attempt was
                  // cancelled while it was looked at): nothing is known, nothing may be written
};

// What the program knows of the name at `real_path` (a real location, see
// real_location()) for `job`, whose video is `video` (video_key()) in the
// streams `job.files.streams` (streams_key()): the same video in other
// streams is another video's content here. Sidecars (subtitles, thumbnail)
// are the video's whatever its streams. Looks at the disk on the download
// share, at most kPathAnswerLimit or until `control` is cancelled, and at
// what the program knows of its files (the jobs' records and the files it
// keeps knowing after their jobs are gone). Knowledge of a file that is no longer there, or was replaced, is
// dropped on the way.
//
// The answer decides: nobody and this_video let yt-dlp write (or complete on
// the file, or resume it); other_video and unknown need a name of their own.
asio::awaitable<NameOwner> owner_of_name(JobQueue& queue, AppHandle& app, const Job& job,
                                         const std::string& video, const std::string& real_path,
                                         const JobControl& control);

}  // namespace vexa
