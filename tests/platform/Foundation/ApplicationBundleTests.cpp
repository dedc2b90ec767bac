// Folders opened as application bundles, and the names and standard folders the file manager gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Foundation/ApplicationBundle.hpp"
#include "platform/Foundation/FileManager.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast::platform {
namespace {

void writeInfo(const std::string& folder, const std::string& identifier) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)"
        << identifier << "</string></dict></plist>";
}

TEST(ApplicationBundleTest, ReadsTheIdentifierOfAnApplicationOrAFlatBundle) {
    testing::TemporaryDirectory root;
    writeInfo(root.path() + "/Paint.app/Contents", "com.example.paint");
    writeInfo(root.path() + "/Flat.bundle", "com.example.flat");
    std::filesystem::create_directories(root.path() + "/Plain");
    std::ofstream(root.path() + "/file.app") << "x";
    EXPECT_EQ(ApplicationBundle::open(URL::fileURL(root.path() + "/Paint.app", true))->bundleIdentifier(),
              "com.example.paint");
    EXPECT_EQ(ApplicationBundle::open(URL::fileURL(root.path() + "/Flat.bundle", true))->bundleIdentifier(),
              "com.example.flat");
    const auto plain = ApplicationBundle::open(URL::fileURL(root.path() + "/Plain", true));
    ASSERT_TRUE(plain);  // a folder opens, without an identifier
    EXPECT_FALSE(plain->bundleIdentifier());
    EXPECT_FALSE(ApplicationBundle::open(URL::fileURL(root.path() + "/file.app")));
    EXPECT_FALSE(ApplicationBundle::open(URL::fileURL(root.path() + "/missing.app", true)));
    EXPECT_FALSE(ApplicationBundle::open(*URL::parse("https://example.com/Paint.app")));
}

TEST(FileManagerTest, DisplayNamesAndStandardFolders) {
    EXPECT_EQ(FileManager::displayName("/Applications/Paint.app"), "Paint.app");
    EXPECT_EQ(FileManager::displayName("/Applications/Paint.app/"), "Paint.app");
    EXPECT_EQ(FileManager::displayName("/"), "/");
    const char* home = std::getenv("HOME");
    const auto pictures = FileManager::urls(FileManager::SearchPathDirectory::picturesDirectory,
                                            FileManager::SearchPathDomain::user);
    if (home && home[0] == '/') {
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].path(),
                  std::filesystem::path(std::string(home) + "/Pictures").lexically_normal().string());
    }
    EXPECT_TRUE(FileManager::urls(FileManager::SearchPathDirectory::picturesDirectory,
                                  FileManager::SearchPathDomain::local)
                    .empty());
}

}  // namespace
}  // namespace quillcast::platform
