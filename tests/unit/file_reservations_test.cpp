// Which files a running download may write while other jobs hold theirs.
#include "services/queue/file_reservations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexa {
namespace {

using Outcome = FileReservations::Outcome;

struct Case {
    const char* held;    // reserved by job "j1" for video "A"
    const char* wanted;  // asked for by job "j2"
    const char* video;   // j2's video
    Outcome outcome;
};

// Files whose subtitles, thumbnail or info JSON would have one name are one
// video's at a time; the same video may write them side by side.
TEST(FileReservations, AnotherVideoNeverWritesAFileOrASidecarNameThatIsHeld) {
    const Case cases[] = {
        {"/d/x.mp4", "/d/x.mp4", "A", Outcome::same_video_busy},
        {"/d/x.mp4", "/d/x.mp4", "B", Outcome::other_video_busy},
        // "x.en.vtt", "x.jpg" and "x.info.json" are both files' sidecars.
        {"/d/x.mp4", "/d/x.webm", "B", Outcome::other_video_busy},
        {"/d/x.webm", "/d/x.mp4", "B", Outcome::other_video_busy},
        {"/d/x.mp4", "/d/x.webm", "A", Outcome::reserved},
        // A name without an extension of the media's: its sidecars are
        // "<whole name>.<suffix>" as well.
        {"/d/x.mp4", "/d/x", "B", Outcome::other_video_busy},
        {"/d/x", "/d/x.mp4", "B", Outcome::other_video_busy},
        {"/d/Mr. Smith", "/d/Mr. Smith.mp4", "B", Outcome::other_video_busy},
        // Names that only begin alike share nothing.
        {"/d/x.mp4", "/d/x.en.mp4", "B", Outcome::reserved},
        {"/d/x.mp4", "/d/x (2).mp4", "B", Outcome::reserved},
        {"/d/x.mp4", "/d/xy.webm", "B", Outcome::reserved},
        {"/d/x.mp4", "/e/x.webm", "B", Outcome::reserved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held) + " held, " + c.wanted + " for video " + c.video);
        FileReservations reservations;
        ASSERT_EQ(reservations.reserve(c.held, "j1", "A"), Outcome::reserved);
        EXPECT_EQ(reservations.reserve(c.wanted, "j2", c.video), c.outcome);
        // Its own reservations never hold a job back.
        if (c.outcome != Outcome::reserved) {
            EXPECT_EQ(reservations.reserve(c.wanted, "j1", "A"), Outcome::reserved);
        }
        reservations.release_all("j1");
        EXPECT_EQ(reservations.reserve(c.wanted, "j2", c.video), Outcome::reserved);
    }
}

TEST(FileReservations, AReleasedFileFreesItsStemOnlyWhenNoOtherFileOfTheVideoHoldsIt) {
    FileReservations reservations;
    ASSERT_EQ(reservations.reserve("/d/x.mp4", "j1", "A"), Outcome::reserved);
    ASSERT_EQ(reservations.reserve("/d/x.webm", "j2", "A"), Outcome::reserved);
    reservations.release("/d/x.mp4", "j1");
    EXPECT_EQ(reservations.reserve("/d/x.mkv", "j3", "B"), Outcome::other_video_busy);
    reservations.release("/d/x.webm", "j2");
    EXPECT_EQ(reservations.reserve("/d/x.mkv", "j3", "B"), Outcome::reserved);
}

// One video in other streams is other content: it never waits to complete
// on a file being written in other streams. Streams not known match any.
TEST(FileReservations, TheSameVideoInOtherStreamsTakesAnotherName) {
    struct StreamsCase {
        std::optional<std::string> held;
        std::optional<std::string> wanted;
        Outcome outcome;
    };
    const StreamsCase cases[] = {
        {"v360+a64", "v360+a64", Outcome::same_video_busy},
        {"v360+a64", "v180+a64", Outcome::other_video_busy},
        {std::nullopt, "v180+a64", Outcome::same_video_busy},
        {"v360+a64", std::nullopt, Outcome::same_video_busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held.value_or("-") + " held, " + c.wanted.value_or("-") + " wanted");
        FileReservations reservations;
        ASSERT_EQ(reservations.reserve("/d/x.mp4", "j1", "A", c.held), Outcome::reserved);
        EXPECT_EQ(reservations.reserve("/d/x.mp4", "j2", "A", c.wanted), c.outcome);
    }
}

}  // namespace
}  // namespace vexa
