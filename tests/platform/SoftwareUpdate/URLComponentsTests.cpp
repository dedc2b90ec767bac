#include <gtest/gtest.h>

#include "platform/SoftwareUpdate/URLComponents.hpp"

using namespace quillcast::platform;

namespace {

TEST(URLComponents, SplitsEveryPart) {
    const auto url = URLComponents::parse("HTTPS://me:secret@Updates.Example:8443/a%20b/c.dmg?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->user, "me");
    EXPECT_EQ(url->password, "secret");
    EXPECT_EQ(url->host, "updates.example");
    EXPECT_EQ(url->port, "8443");
    EXPECT_EQ(url->percentEncodedPath, "/a%20b/c.dmg");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "top");
}

TEST(URLComponents, SecureOnOneHostOnly) {
    const struct {
        const char* url;
        bool secure;
    } cases[] = {
        {"https://updates.example/feed.xml", true},
        {"https://updates.example", true},
        {"https://updates.example/feed.xml?v=2", true},
        {"http://updates.example/feed.xml", false},
        {"https://updates.example:443/feed.xml", false},
        {"https://updates.example:/feed.xml", false},
        {"https://user@updates.example/feed.xml", false},
        {"https://updates.example.evil/feed.xml", false},
        {"https://evil/@updates.example/feed.xml", false},
        {"https://updates.example/feed.xml#f", false},
        {"https:///feed.xml", false},
        {"https://[::1]/feed.xml", false},
    };
    for (const auto& c : cases) {
        const auto url = URLComponents::parse(c.url);
        EXPECT_EQ(url && url->isSecureOn("updates.example"), c.secure) << c.url;
    }
}

TEST(URLComponents, RefusesWhatIsNotAnAbsoluteURLWithAnAuthority) {
    for (const char* bad : {"", "updates.example/feed.xml", "https:updates.example", "https://up dates/",
                            "mailto:x@y", "https://updates.example/\x7f"}) {
        EXPECT_FALSE(URLComponents::parse(bad)) << bad;
    }
}

}  // namespace
