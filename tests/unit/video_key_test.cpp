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
        {"Generic", "clip", "HTTP://H/clip.mp4#x", "Generic:http://h/clip.mp4"},
        // Only parameters that are only ever trackers go.
        {"Generic", "clip", "http://h/clip.mp4?utm_source=a&UTM_Medium=b&fbclid=2&gclid=3&msclkid=4",
         "Generic:http://h/clip.mp4"},
        {"Generic", "clip", "http://h/clip.mp4?igshid=1&mc_cid=2&mc_eid=3&dclid=4&gbraid=5&wbraid=6&yclid=7",
         "Generic:http://h/clip.mp4"},
        // Any other parameter may choose what is served, a time or a share
        // marker too: kept, in order.
        {"Generic", "v", "http://h/q/v.mp4?t=1", "Generic:http://h/q/v.mp4?t=1"},
        {"Generic", "v", "http://h/q/v.mp4?t=3#t=1", "Generic:http://h/q/v.mp4?t=3"},
        {"Generic", "clip", "http://h/clip.mp4?utm_source=a&from=share&si=1&fbclid=2",
         "Generic:http://h/clip.mp4?from=share&si=1"},
        {"Generic", "clip", "http://h/clip.mp4?start=5&feature=x&share=1&ref=y&ref_src=z",
         "Generic:http://h/clip.mp4?start=5&feature=x&share=1&ref=y&ref_src=z"},
        {"Generic", "page", "http://h/page.html?utm=1", "Generic:http://h/page.html?utm=1"},
        {"Generic", "download", "http://h/download.php?id=5&t=1&utm_campaign=c&q=hd",
         "Generic:http://h/download.php?id=5&t=1&q=hd"},
        {"Generic", "download", "http://h/download.php?id=6", "Generic:http://h/download.php?id=6"},
        {"generic", "x", "http://h/X.mp4?&&", "generic:http://h/X.mp4"},
        // The embed extractors make ids from the page's name: the address decides, then the id.
        {"HTML5MediaEmbed", "page-1", "http://h/s1/page.html",
         "HTML5MediaEmbed:http://h/s1/page.html#page-1"},
        {"HTML5MediaEmbed", "page-1", "http://h/s2/page.html?fbclid=x#top",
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
    EXPECT_EQ(video_key("Generic", "clip", page + "&utm_source=x#x"), key);
    EXPECT_NE(video_key("Generic", "clip", page + "&t=30"), key);
    EXPECT_NE(video_key("Generic", "clip", page + "q"), key);
    EXPECT_NE(video_key("Youtube", "clip", page), key);
    // Just under the cap the key stays as it is.
    const std::string fits = "http://h/" + std::string(kMaxVideoKeyBytes - 20, 'f');
    EXPECT_EQ(video_key("Generic", "x", fits), "Generic:" + fits);
}

// Which streams a file holds, as yt-dlp names the chosen format; streams
// that were not recorded match any.
TEST(VideoKey, StreamsAreTheChosenFormatAndUnknownOnesMatchAny) {
    EXPECT_EQ(streams_key("v360+a64"), "v360+a64");
    EXPECT_EQ(streams_key(""), std::nullopt);
    EXPECT_EQ(streams_key("NA"), std::nullopt);
    const std::string long_id(kMaxStreamsKeyBytes + 1, 'f');
    auto digest = streams_key(long_id);
    ASSERT_TRUE(digest);
    EXPECT_TRUE(digest->starts_with("sha256:")) << *digest;
    EXPECT_NE(streams_key(long_id + "g"), digest);

    EXPECT_TRUE(same_streams(std::string("137+140"), std::string("137+140")));
    EXPECT_FALSE(same_streams(std::string("137+140"), std::string("136+140")));
    EXPECT_TRUE(same_streams(std::nullopt, std::string("136+140")));
    EXPECT_TRUE(same_streams(std::string("137+140"), std::nullopt));
}

}  // namespace
}  // namespace vexa
