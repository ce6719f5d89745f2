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
        // The embed extractors make ids from the page's name: the address decides, then the id.
        {"HTML5MediaEmbed", "page-1", "http://h/s1/page.html",
         "HTML5MediaEmbed:http://h/s1/page.html#page-1"},
        {"HTML5MediaEmbed", "page-1", "http://h/s2/page.html?si=x#top",
         "HTML5MediaEmbed:http://h/s2/page.html#page-1"},
        {"HTML5MediaEmbed", "page-2", "http://h/s2/page.html",
         "HTML5MediaEmbed:http://h/s2/page.html#page-2"},
        {"CamtasiaEmbed", "page", "http://h/a/page.html", "CamtasiaEmbed:http://h/a/page.html#page"},
        {"WordpressMiniAudioPlayerEmbed", "track", "http://h/b/",
         "WordpressMiniAudioPlayerEmbed:http://h/b/#track"},
    };
    for (const auto& c : cases) EXPECT_EQ(video_key(c.extractor, c.id, c.page), c.key) << c.page;
}

// A key longer than the cap (a link over 4 KiB) is its digest: the same
// video through another link form still has the same key.
TEST(VideoKey, ALongLinkKeepsAKeyOfBoundedSize) {
    const std::string page = "http://h/clip.mp4?pad=" + std::string(5000, 'p');
    std::string key = video_key("Generic", "clip", page);
    EXPECT_LE(key.size(), kMaxVideoKeyBytes);
    EXPECT_TRUE(key.starts_with("Generic:sha256:")) << key;
    EXPECT_EQ(key.size(), std::string("Generic:sha256:").size() + 64);
    EXPECT_EQ(video_key("Generic", "clip", page + "&t=30#x"), key);
    EXPECT_NE(video_key("Generic", "clip", page + "q"), key);
    EXPECT_NE(video_key("Youtube", "clip", page), key);
    // Just under the cap the key stays as it is.
    const std::string fits = "http://h/" + std::string(kMaxVideoKeyBytes - 20, 'f');
    EXPECT_EQ(video_key("Generic", "x", fits), "Generic:" + fits);
}

}  // namespace
}  // namespace vexa
