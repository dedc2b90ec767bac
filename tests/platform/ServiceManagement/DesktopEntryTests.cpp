#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ServiceManagement/DesktopEntry.hpp"

namespace quillcast::platform {
namespace {

using Arguments = std::vector<std::string>;

// Paths that a launcher would misread unless every layer of the Exec escaping is right.
const std::vector<std::string>& awkwardPaths() {
    static const std::vector<std::string> paths = {
        "/usr/bin/quillcast",
        "/Applications/My Apps/Quillcast",
        "/opt/50%/quillcast",
        "/opt/%f %u %%/quillcast",
        "/home/$USER/$(id)/quillcast",
        "/a\\b\\\\c/quillcast",
        "/say \"hi\"/quillcast",
        "/it's/quillcast",
        "/tick`id`/quillcast",
        "/;|&<>~*?#()/quillcast",
        "/caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/quillcast",
        "/ends with a space /quillcast",
        "/trailing\\",
    };
    return paths;
}

TEST(DesktopEntryExecTest, QuotesEveryLayerOfTheRules) {
    // Written by hand from the rules: quote the whole path, backslash the four characters that are
    // special inside quotes, double "%", then double every backslash for the key file.
    struct Case {
        std::string path;
        std::string value;
    };
    const Case cases[] = {
        {"/usr/bin/quillcast", R"("/usr/bin/quillcast")"},
        {"/My Apps/q", R"("/My Apps/q")"},
        {"/50%/q", R"("/50%%/q")"},
        {"/$HOME/q", R"("/\\$HOME/q")"},
        {"/a\\b/q", R"("/a\\\\b/q")"},
        {"/say \"hi\"/q", R"("/say \\"hi\\"/q")"},
        {"/x`id`/q", R"("/x\\`id\\`/q")"},
        {"/it's;(q)", R"x("/it's;(q)")x"},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopEntry::execValue(c.path), c.value) << c.path;
}

TEST(DesktopEntryExecTest, AwkwardPathsComeBackExactly) {
    for (const auto& path : awkwardPaths()) {
        auto value = DesktopEntry::execValue(path);
        ASSERT_TRUE(value) << path;
        EXPECT_EQ(DesktopEntry::execArguments(*value), Arguments{path}) << path << " as " << *value;
    }
}

TEST(DesktopEntryExecTest, RefusesPathsAStringValueCannotHold) {
    const std::string refused[] = {"",       "/a\nb",   "/a\tb", "/a\rb", std::string("/a\0b", 4),
                                   "/a\x7F", "/\xFF/q", "/\xC3"};
    for (const auto& path : refused) EXPECT_FALSE(DesktopEntry::execValue(path)) << path;
}

TEST(DesktopEntryExecTest, ReadsArgumentsOfOtherEntries) {
    struct Case {
        std::string value;
        Arguments arguments;
    };
    const Case cases[] = {
        {"quillcast", {"quillcast"}},
        {"  /usr/bin/quillcast  --hidden ", {"/usr/bin/quillcast", "--hidden"}},
        {R"(env "/My Apps/q" 100%%)", {"env", "/My Apps/q", "100%"}},
        {R"("")", {""}},
        {R"("/a\\"b")", {"/a\"b"}},
        {"\\s/x", {"/x"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopEntry::execArguments(c.value), c.arguments) << c.value;
}

TEST(DesktopEntryExecTest, RefusesMalformedExecValues) {
    const std::string refused[] = {
        R"("/a)",       // unterminated quote
        R"("/a"b)",     // a quote covering part of an argument
        R"(/a"b")",     // the same, opened mid-argument
        "/a$b",         // reserved outside quotes
        "/a;b",         //
        R"("/a$b")",    // "$" must be escaped inside quotes
        R"("/a`b")",    // and "`"
        R"("/a\b")",    // "\b" is no key-file escape
        R"("/a\\qb")",  // "\q" is no quoting escape
        R"("/a\\)",     // a quoting backslash at the end
        "/a\\",         // a key-file backslash at the end
        "/x %f",        // field codes other than %%
        "/x %",         //
        "/a\tb",        // a raw control character
        "/a\\nb",       // an escaped newline outside quotes
    };
    for (const auto& value : refused) EXPECT_FALSE(DesktopEntry::execArguments(value)) << value;
}

TEST(DesktopEntryTest, ReadsTheMainGroup) {
    auto entry = DesktopEntry::decode(
        "# written by hand\r\n"
        "\n"
        "[Desktop Entry]\r\n"
        "Type = Application\n"
        "  Name=Quillcast\n"
        "Name[de]=Quillcast DE\n"
        "Comment=\\sLeading\\tand\\\\\n"
        "Hidden=true\n"
        "Terminal=yes\n"
        "[Desktop Action Other]\n"
        "Exec=/other\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->rawValue("Type"), "Application");
    EXPECT_EQ(entry->rawValue("Name"), "Quillcast");
    EXPECT_EQ(entry->rawValue("Name[de]"), "Quillcast DE");
    EXPECT_EQ(entry->string("Comment"), " Leading\tand\\");
    EXPECT_EQ(entry->boolean("Hidden"), true);
    EXPECT_EQ(entry->boolean("Terminal"), std::nullopt);
    EXPECT_EQ(entry->rawValue("Exec"), std::nullopt);  // another group's
    EXPECT_EQ(entry->entries().size(), 6u);
}

TEST(DesktopEntryTest, RefusesWhatIsNotADesktopEntry) {
    const std::string refused[] = {
        "",
        "# only a comment\n",
        "Exec=/x\n[Desktop Entry]\n",                   // an entry before any group
        "[Other]\n[Desktop Entry]\nExec=/x\n",          // not the first group
        "[Desktop Entry]\nExec=/x\n[Desktop Entry]\n",  // a group twice
        "[Desktop Entry]\nExec=/x\nExec=/y\n",          // a key twice
        "[Desktop Entry]\n[Other]\nA=1\nA=2\n",         // also in another group
        "[Desktop Entry]\nno equals sign\n",            //
        "[Desktop Entry]\nBad_Key=1\n",                 //
        "[Desktop Entry]\n=value\n",                    //
        "[Desktop Entry]\nName[=x\n",                   //
        "[Desktop Entry\nExec=/x\n",                    // unterminated header
        "[Desktop [Entry]]\n",                          //
        "[Desktop Entry]\nName=\xFF\n",                 // not UTF-8
    };
    for (const auto& text : refused) EXPECT_FALSE(DesktopEntry::decode(text)) << text;
}

TEST(DesktopEntryTest, StringEscapesBothWays) {
    EXPECT_EQ(DesktopEntry::escapeString(" a\\b\nc\td\re "), "\\sa\\\\b\\nc\\td\\re ");
    EXPECT_EQ(DesktopEntry::unescapeString("\\sa\\\\b\\nc\\td\\re "), " a\\b\nc\td\re ");
    const std::string refused[] = {"\\", "\\x", "a\x01"};
    for (const auto& value : refused) EXPECT_FALSE(DesktopEntry::unescapeString(value)) << value;
}

}  // namespace
}  // namespace quillcast::platform
