/*
 * Checks how URL texts are split, refused, normalized and built from file paths, and which fields
 * an HTTP response accepts. Parsing keeps the original text for absoluteString() while path()
 * returns a percent-decoded form, so the two views are compared separately. Failure is reported by
 * an empty optional, both for malformed URL texts and for unacceptable response fields.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Foundation/URL.hpp"
#include "platform/Foundation/URLResponse.hpp"

using namespace quillcast::platform;

namespace {

TEST(URLTest, ParsesTheParts) {
    struct Case {
        const char* text;
        const char* scheme;
        std::optional<std::string> host;
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };
    // The path is decoded exactly once and then loses its trailing slashes, except for a lone "/".
    // So "/a%20b/%2e%2e%2F" becomes "/a b/../" and then "/a b/..", with the dots left unresolved,
    // and "%252e" stops at "%2e". The query keeps its escapes.
    const Case cases[] = {
        {"quillcast://ui/index.html", "quillcast", "ui", "/index.html", std::nullopt, std::nullopt},
        {"quillcast://ui", "quillcast", "ui", "", std::nullopt, std::nullopt},
        {"quillcast://ui/", "quillcast", "ui", "/", std::nullopt, std::nullopt},
        {"quillcast://ui//a/b.js//", "quillcast", "ui", "//a/b.js", std::nullopt, std::nullopt},
        {"quillcast://ui/a%20b/%2e%2e%2F?q=%41#f/../x", "quillcast", "ui", "/a b/..", "q=%41", "f/../x"},
        {"quillcast://ui/%252e", "quillcast", "ui", "/%2e", std::nullopt, std::nullopt},
        // A decoded NUL stays in the path for the caller to refuse.
        {"quillcast://ui/a%00b", "quillcast", "ui", std::string("/a\0b", 4), std::nullopt, std::nullopt},
        {"https://user@example.com:8080/x?", "https", "example.com", "/x", "", std::nullopt},
        {"quillcast:///index.html", "quillcast", "", "/index.html", std::nullopt, std::nullopt},
        {"quillcast:index.html", "quillcast", std::nullopt, "index.html", std::nullopt, std::nullopt},
        {"QuillCast://UI/#", "QuillCast", "UI", "/", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<URL> url = URL::parse(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
    }
}

// A scheme must be present and cannot start with a digit. Each "%" needs two hex digits, in the
// query and fragment as well as the path, and spaces, controls and non-ASCII bytes must arrive
// already escaped.
TEST(URLTest, RefusesMalformedTexts) {
    const char* cases[] = {
        "",
        "index.html",
        "//ui/index.html",
        ":x",
        "1x://ui/",
        "quillcast://ui/a b",
        "quillcast://ui/a\tb",
        "quillcast://ui/%",
        "quillcast://ui/%4",
        "quillcast://ui/%zz",
        "quillcast://ui/?%g1",
        "quillcast://ui/#%",
        "quillcast://ui/<script>",
        "quillcast://ui/\x7f",
        "quillcast://ui/\xc3\xa9",
        "quillcast://ui/a\\b",
    };
    for (const char* text : cases) EXPECT_FALSE(URL::parse(text).has_value()) << text;
}

// A ".." removes the component before it and does nothing at the root. In
// "/r/DesktopUI/a/../../DesktopUI-x" it removes a, then DesktopUI, leaving a sibling that still
// begins with the text "/r/DesktopUI"; a containment test therefore has to compare whole
// components.
TEST(URLTest, StandardizesLexically) {
    const std::pair<const char*, const char*> cases[] = {
        {"/r/DesktopUI/index.html", "/r/DesktopUI/index.html"},
        {"/r/DesktopUI/./a//b/", "/r/DesktopUI/a/b"},
        {"/r/DesktopUI/../secret", "/r/secret"},
        {"/r/DesktopUI/a/../../DesktopUI-x", "/r/DesktopUI-x"},
        {"/../../etc", "/etc"},
        {"/r/..", "/"},
        {"/r/...", "/r/..."},
    };
    for (const auto& [path, standardized] : cases) {
        EXPECT_EQ(URL::fileURL(path).standardized().path(), standardized) << path;
    }
}

TEST(URLTest, FileURLsAppendAndNameExtensions) {
    // The second argument marks a directory, which adds a final slash to absoluteString() but not
    // to path().
    const URL root = URL::fileURL("/res/DesktopUI", true);
    EXPECT_EQ(root.absoluteString(), "file:///res/DesktopUI/");
    EXPECT_EQ(root.path(), "/res/DesktopUI");
    // The appended text is a plain path, not an escaped one: "%2e" is stored as "%252e" and
    // decodes back to "%2e", never to a dot.
    EXPECT_EQ(root.appendingPathComponent("a b/%2e.js").path(), "/res/DesktopUI/a b/%2e.js");
    EXPECT_EQ(root.appendingPathComponent("a b/%2e.js").absoluteString(),
              "file:///res/DesktopUI/a%20b/%252e.js");
    EXPECT_EQ(URL::fileURL("/").appendingPathComponent("x").path(), "/x");

    // Only the last component counts, and a leading or final dot names no extension. Letter case
    // is kept.
    const std::pair<const char*, const char*> extensions[] = {
        {"/a/index.html", "html"}, {"/a/image.PNG", "PNG"}, {"/a/archive.tar.gz", "gz"},
        {"/a/.profile", ""},       {"/a/noextension", ""},  {"/a.d/file", ""},
        {"/a/file.", ""},
    };
    for (const auto& [path, extension] : extensions) {
        EXPECT_EQ(URL::fileURL(path).pathExtension(), extension) << path;
    }
}

TEST(URLResponseTest, HTTPResponsesRefuseBadFields) {
    const URL url = *URL::parse("quillcast://ui/");
    EXPECT_TRUE(HTTPURLResponse::make(url, 200, "HTTP/1.1", {{"Content-Type", "text/html"}}).has_value());
    // 99 and 600 lie just outside the accepted status codes.
    EXPECT_FALSE(HTTPURLResponse::make(url, 99, "HTTP/1.1", {}).has_value());
    EXPECT_FALSE(HTTPURLResponse::make(url, 600, "HTTP/1.1", {}).has_value());
    EXPECT_FALSE(HTTPURLResponse::make(url, 200, "", {}).has_value());
    EXPECT_FALSE(HTTPURLResponse::make(url, 200, "HTTP/1.1", {{"Bad Name", "x"}}).has_value());
    EXPECT_FALSE(HTTPURLResponse::make(url, 200, "HTTP/1.1", {{"", "x"}}).has_value());
    // A line break inside a value would begin a second header line when written out.
    EXPECT_FALSE(HTTPURLResponse::make(url, 200, "HTTP/1.1", {{"X", "a\r\nSet-Cookie: y"}}).has_value());
    // The explicit length keeps the NUL inside the string; a plain literal would end at "a".
    EXPECT_FALSE(HTTPURLResponse::make(url, 200, "HTTP/1.1", {{"X", std::string("a\0b", 3)}}).has_value());
    const auto response = HTTPURLResponse::make(url, 200, "HTTP/1.1", {{"Cache-Control", "no-store"}});
    // Field names are looked up without regard to case.
    EXPECT_EQ(response->value("cache-control"), "no-store");
    EXPECT_EQ(response->value("Content-Type"), std::nullopt);
}

}  // namespace
