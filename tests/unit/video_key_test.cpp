#include "models/video_key.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

TEST(VideoKey, OneVideoThroughManyLinksAndTwoVideosWithOneId) {
    struct Case {
        const char* extractor;
        const char* id;
        const char* page;
        const char* key;
    };
    const Case cases[] = {
        // A site's id tells its videos apart, whatever the link carried.
        {"Youtube", "abc", "https://www.youtube.com/watch?v=abc&si=x&t=30s", "Youtube:abc"},
        {"Youtube", "abc", "https://youtu.be/abc", "Youtube:abc"},
        // A direct file's id is its name: the page address decides.
        {"Generic", "trailer", "http://h/a/trailer.mp4", "Generic:http://h/a/trailer.mp4"},
        {"Generic", "trailer", "http://h/b/trailer.mp4", "Generic:http://h/b/trailer.mp4"},
        {"Generic", "clip", "HTTP://H/clip.mp4?t=30#x", "Generic:http://h/clip.mp4"},
        {"Generic", "clip", "http://h/clip.mp4?utm_source=a&from=share&si=1&fbclid=2",
         "Generic:http://h/clip.mp4"},
        {"Generic", "page", "http://h/page.html?utm=1", "Generic:http://h/page.html"},
        // Other parameters may choose what is served: kept, in order.
        {"Generic", "download", "http://h/download.php?id=5&t=1&q=hd",
         "Generic:http://h/download.php?id=5&q=hd"},
        {"Generic", "download", "http://h/download.php?id=6", "Generic:http://h/download.php?id=6"},
        {"generic", "x", "http://h/X.mp4?&&", "generic:http://h/X.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(video_key(c.extractor, c.id, c.page), c.key) << c.page;
}

}  // namespace
}  // namespace vexa
