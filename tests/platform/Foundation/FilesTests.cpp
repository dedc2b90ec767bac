#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Foundation/Files.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

class FilesTest : public ::testing::Test {
protected:
    quillcast::testing::TemporaryDirectory temporary{"quillcast-files"};
    const std::string dir = temporary.path();
};

TEST_F(FilesTest, AtomicWriteReplacesContentAndSetsMode) {
    std::string path = dir + "/a.plist";
    Files::writeAtomically(path, viewOf("old"), 0600);
    Files::writeAtomically(path, viewOf("new content"), 0600);
    EXPECT_EQ(stringOf(Files::read(path)), "new content");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(temporary.countEntries(), 1u);  // no temporary left
}

TEST_F(FilesTest, CrashBeforeRenameKeepsTheOldContent) {
    std::string path = dir + "/a.plist";
    Files::writeAtomically(path, viewOf("old"));
    std::function<void()> crash = [] { throw std::runtime_error("crash"); };
    EXPECT_THROW(Files::writeAtomically(path, viewOf("new"), 0644, &crash), std::runtime_error);
    EXPECT_EQ(stringOf(Files::read(path)), "old");
    EXPECT_EQ(temporary.countEntries(), 1u);
}

TEST_F(FilesTest, ReadErrorsAreTyped) {
    EXPECT_FALSE(Files::readIfPresent(dir + "/missing").has_value());
    try {
        Files::read(dir + "/missing");
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::noSuchFile);
    }
    try {
        Files::writeAtomically(dir + "/no/such/folder/x", viewOf("x"));
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::unwritable);
    }
}

TEST_F(FilesTest, CreatesNestedFoldersAndHonoursXdgPaths) {
    Files::createDirectories(dir + "/x/y/z", 0700);
    EXPECT_TRUE(Files::exists(dir + "/x/y/z"));
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
    EXPECT_EQ(Files::applicationSupportDirectory(), dir + "/quillcast");
    EXPECT_EQ(Files::configDirectory(), dir + "/cfg/quillcast");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(FilesTest, WithoutHomeTheUsersHomeFolderComesFromThePasswordDatabase) {
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const std::string home = user->pw_dir;
    struct Case {
        const char* home;
        const char* xdg;
    };
    // Unset, empty and relative values are not places.
    for (const Case c : {Case{nullptr, nullptr}, Case{"", ""}, Case{nullptr, "relative/config"}}) {
        quillcast::testing::ScopedEnvironment environment;
        environment.set("HOME", c.home);
        environment.set("XDG_CONFIG_HOME", c.xdg);
        environment.set("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(Files::configDirectory(), home + "/.config/quillcast");
        EXPECT_EQ(Files::applicationSupportDirectory(), home + "/.local/share/quillcast");
    }
}

TEST_F(FilesTest, SettingsAndSecretsAreNeverPlacedWhereOthersCanWrite) {
    const std::string shared = dir + "/shared";
    Files::createDirectories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);  // as /tmp is
    struct Case {
        const char* home;
        const char* xdg;
    };
    for (const Case c : {Case{"/tmp", nullptr}, Case{shared.c_str(), nullptr}, Case{dir.c_str(), shared.c_str()}}) {
        quillcast::testing::ScopedEnvironment environment;
        environment.set("HOME", c.home);
        environment.set("XDG_CONFIG_HOME", c.xdg);
        environment.set("XDG_DATA_HOME", c.xdg);
        for (auto folder : {&Files::configDirectory, &Files::applicationSupportDirectory}) {
            try {
                const std::string chosen = folder();
                ADD_FAILURE() << chosen;
            } catch (const FileError& error) {
                EXPECT_EQ(error.kind(), FileError::Kind::unwritable);
                EXPECT_NE(std::string(error.what()).find("others can write"), std::string::npos) << error.what();
            }
        }
    }
    EXPECT_FALSE(Files::exists(shared + "/quillcast"));
    EXPECT_FALSE(Files::exists(shared + "/.config"));
}

TEST_F(FilesTest, ReadRegularFileRefusesEverythingElse) {
    Files::writeAtomically(dir + "/file", viewOf("content"));
    Files::createDirectories(dir + "/folder");
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("file", (dir + "/link").c_str()), 0);
    EXPECT_EQ(stringOf(Files::readRegularFile(dir + "/file")), "content");
    EXPECT_EQ(stringOf(Files::readRegularFile(dir + "/file", 7)), "content");  // the cap itself is fine
    try {
        Files::readRegularFile(dir + "/file", 6);
        ADD_FAILURE() << "read past the cap";
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::unreadable);
    }
    struct Case {
        std::string path;
        FileError::Kind kind;
    };
    const Case cases[] = {
        {dir + "/missing", FileError::Kind::noSuchFile},
        {dir + "/file/below", FileError::Kind::noSuchFile},
        {dir + "/folder", FileError::Kind::unreadable},
        {dir + "/fifo", FileError::Kind::unreadable},  // and returns at once: nobody writes to it
        {dir + "/link", FileError::Kind::unreadable},
        {dir + std::string("/file\0.png", 10), FileError::Kind::unreadable},
        {"/dev/null", FileError::Kind::unreadable},
    };
    for (const Case& c : cases) {
        try {
            Files::readRegularFile(c.path);
            ADD_FAILURE() << c.path;
        } catch (const FileError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.path;
        }
    }
}

TEST_F(FilesTest, PropertyListReadErrorsAreTyped) {
    auto kindOf = [](const std::string& path) -> std::optional<FileError::Kind> {
        try {
            Files::readPropertyList(path);
            return std::nullopt;
        } catch (const FileError& e) {
            EXPECT_EQ(e.path(), path);
            return e.kind();
        }
    };
    Files::writeAtomically(dir + "/good.plist", PropertyList(PropertyList::Dictionary{{"a", 1}}).encodeXML());
    Files::writeAtomically(dir + "/bad.plist", viewOf("<plist><dict><key>a</key>"));
    Files::createDirectories(dir + "/folder.plist");
    EXPECT_EQ(Files::readPropertyList(dir + "/good.plist"), PropertyList(PropertyList::Dictionary{{"a", 1}}));
    EXPECT_EQ(kindOf(dir + "/bad.plist"), FileError::Kind::corrupt);
    EXPECT_EQ(kindOf(dir + "/missing.plist"), FileError::Kind::noSuchFile);
    EXPECT_EQ(kindOf(dir + "/good.plist/inside"), FileError::Kind::noSuchFile);
    EXPECT_EQ(kindOf(dir + "/folder.plist"), FileError::Kind::unreadable);
}

TEST_F(FilesTest, ResourcesComeFromTheSourceTreeUnlessOverridden) {
    ::unsetenv("QUILLCAST_RESOURCES_DIR");
    EXPECT_EQ(Files::resourcesDirectory(), std::string(QUILLCAST_SOURCE_DIR) + "/resources");
    EXPECT_EQ(Files::resourcePath("Info", "plist"), std::string(QUILLCAST_SOURCE_DIR) + "/resources/Info.plist");

    Files::createDirectories(dir + "/DesktopUI");
    Files::writeAtomically(dir + "/DesktopUI/pencil-scenarios.json", viewOf("{}"));
    ::setenv("QUILLCAST_RESOURCES_DIR", dir.c_str(), 1);
    EXPECT_EQ(Files::resourcesDirectory(), dir);
    EXPECT_EQ(Files::resourcePath("pencil-scenarios", "json", "DesktopUI"), dir + "/DesktopUI/pencil-scenarios.json");
    EXPECT_FALSE(Files::resourcePath("pencil-scenarios", "json"));  // not at the top
    EXPECT_FALSE(Files::resourcePath("DesktopUI", ""));              // a folder is not a resource
    EXPECT_FALSE(Files::resourcePath("Info", "plist"));
    ::setenv("QUILLCAST_RESOURCES_DIR", "", 1);  // empty: the default again
    EXPECT_EQ(Files::resourcesDirectory(), std::string(QUILLCAST_SOURCE_DIR) + "/resources");
    ::unsetenv("QUILLCAST_RESOURCES_DIR");
}

TEST_F(FilesTest, ReadsTheBundleInformation) {
    BundleInfo info = BundleInfo::read(std::string(QUILLCAST_SOURCE_DIR) + "/resources");
    EXPECT_EQ(info.name(), "Quillcast");
    EXPECT_EQ(info.shortVersionString(), "0.1.0");
    EXPECT_EQ(info.version(), "1");
    ASSERT_TRUE(info.copyright());
    EXPECT_NE(info.copyright()->find("Quillcast"), std::string::npos);
    EXPECT_EQ(info.string("CFBundleIdentifier"), "com.quillcast.mac");
    ASSERT_NE(info.find("LSUIElement"), nullptr);
    EXPECT_FALSE(info.string("LSUIElement"));  // a Boolean, not a string
    EXPECT_FALSE(info.string("SUFeedURL"));

    BundleInfo partial(PropertyList::Dictionary{{"CFBundleShortVersionString", 2}});
    EXPECT_FALSE(partial.shortVersionString());  // not a string: callers show "?"
    EXPECT_FALSE(partial.copyright());

    try {
        BundleInfo::read(dir);
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::noSuchFile);
    }
    Files::writeAtomically(dir + "/Info.plist", viewOf("<plist><array/></plist>"));
    try {
        BundleInfo::read(dir);
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::corrupt);
    }
}

}  // namespace
