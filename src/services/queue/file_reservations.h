#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// The files that running downloads are about to write or are writing now,
// each reserved by one job for one video in some of its streams. Two runs must never write one file
// (nor its ".part"), and two videos never write files of one stem at once,
// since such files share their subtitles, thumbnail and info JSON ("x.mp4"
// and "x.webm" both have "x.en.vtt"). A job asks here before yt-dlp may
// write a file, and its reservations are let go when its attempt ends.
class FileReservations {
  public:
    enum class Outcome {
        reserved,          // the file is this job's to write now
        same_video_busy,   // another job writes the same video, in the same streams, into it:
                           // wait for that one
        other_video_busy,  // another job writes another video (or other streams) into it,
                           // or another video into a file of its stem: take another name
    };

    // `path` is the file's real location; `video` the key of video_key(),
    // `streams` that of streams_key() (nothing: not known, matches any).
    Outcome reserve(const std::string& path, const std::string& job_id, const std::string& video,
                    const std::optional<std::string>& streams = std::nullopt);
    void release(const std::string& path, const std::string& job_id);
    void release_all(const std::string& job_id);

    // Whether a job other than `job_id` holds `path`, or a path that starts
    // with `prefix` (the partial and stream files of a name).
    bool held_by_other(const std::string& path, const std::string& job_id) const;
    bool held_with_prefix_by_other(std::string_view prefix, const std::string& job_id) const;

  private:
    struct Holder {
        std::string job_id;
        std::string video;
        std::optional<std::string> streams;
    };

    mutable std::mutex mutex_;
    std::map<std::string, Holder, std::less<>> held_;
};

}  // namespace vexa
