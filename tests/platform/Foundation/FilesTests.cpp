#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Foundation/Files.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillcast-files-XXXXXX";
        dir = ::mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(FilesTest, AtomicWriteReplacesContentAndSetsMode) {
    std::string path = dir + "/a.plist";
    Files::writeAtomically(path, viewOf("old"), 0600);
    Files::writeAtomically(path, viewOf("new content"), 0600);
    EXPECT_EQ(stringOf(Files::read(path)), "new content");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
}

TEST_F(FilesTest, CrashBeforeRenameKeepsTheOldContent) {
    std::string path = dir + "/a.plist";
    Files::writeAtomically(path, viewOf("old"));
    std::function<void()> crash = [] { throw std::runtime_error("crash"); };
    EXPECT_THROW(Files::writeAtomically(path, viewOf("new"), 0644, &crash), std::runtime_error);
    EXPECT_EQ(stringOf(Files::read(path)), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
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

}  // namespace
