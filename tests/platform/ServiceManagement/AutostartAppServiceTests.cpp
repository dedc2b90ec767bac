#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Files.hpp"
#include "platform/ServiceManagement/AutostartAppService.hpp"
#include "platform/ServiceManagement/DesktopEntry.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast::platform {
namespace {

using Status = SMAppService::Status;

const std::vector<std::string> awkwardPaths = {
    "/usr/bin/quillcast",
    "/Applications/My Apps/Quillcast",
    "/opt/50%/%f %%/quillcast",
    "/home/$USER/$(id)/quillcast",
    "/a\\b\\\\c/quillcast",
    "/say \"hi\"/it's/quillcast",
    "/tick`id`/;|&<>~*?#()/quillcast",
    "/caf\xC3\xA9/quillcast",
};

// Runs the unregister request and hands back its result.
std::optional<SMAppServiceError> unregister(AutostartAppService& service) {
    std::optional<std::optional<SMAppServiceError>> result;
    service.unregister([&](std::optional<SMAppServiceError> error) { result = std::move(error); });
    EXPECT_TRUE(result) << "unregister completes before it returns";
    return result ? *result : std::nullopt;
}

class AutostartAppServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        if (previous) previousConfigHome = previous;
        ::setenv("XDG_CONFIG_HOME", temporary.path().c_str(), 1);
    }
    void TearDown() override {
        if (previousConfigHome)
            ::setenv("XDG_CONFIG_HOME", previousConfigHome->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    AutostartAppService service(std::optional<std::string> executable = "/usr/bin/quillcast") {
        return AutostartAppService(AutostartAppService::defaultAutostartFolder(), std::move(executable));
    }
    std::string folder() const { return temporary.path() + "/autostart"; }
    std::string entryPath() const { return folder() + "/com.quillcast.mac.desktop"; }
    void writeEntry(const std::string& text) {
        Files::createDirectories(folder());
        Files::writeAtomically(entryPath(), viewOf(text));
    }
    std::string readEntry() const { return stringOf(Files::read(entryPath())); }

    quillcast::testing::TemporaryDirectory temporary{"quillcast-autostart"};
    std::optional<std::string> previousConfigHome;
};

TEST_F(AutostartAppServiceTest, TheEntryLivesInTheConfigHomesAutostartFolder) {
    EXPECT_EQ(service().entryPath(), entryPath());
}

TEST_F(AutostartAppServiceTest, EnablingWritesOneEntryThatRunsThePathAndDisablingRemovesIt) {
    for (const auto& path : awkwardPaths) {
        SCOPED_TRACE(path);
        auto login = service(path);
        EXPECT_EQ(login.status(), Status::notRegistered);
        login.registerService();
        EXPECT_EQ(login.status(), Status::enabled);
        EXPECT_EQ(temporary.countEntries(folder()), 1u);  // the entry and no temporary file

        auto entry = DesktopEntry::decode(readEntry());
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->rawValue("Type"), "Application");
        ASSERT_TRUE(entry->rawValue("Exec"));
        EXPECT_EQ(DesktopEntry::execArguments(*entry->rawValue("Exec")), std::vector<std::string>{path});

        EXPECT_FALSE(unregister(login));
        EXPECT_FALSE(Files::exists(entryPath()));
        EXPECT_EQ(login.status(), Status::notRegistered);
    }
}

TEST_F(AutostartAppServiceTest, RegisteringTwiceAndUnregisteringNothingSucceed) {
    auto login = service();
    login.registerService();
    login.registerService();
    EXPECT_EQ(login.status(), Status::enabled);
    EXPECT_FALSE(unregister(login));
    EXPECT_FALSE(unregister(login));
    EXPECT_EQ(login.status(), Status::notRegistered);
}

TEST_F(AutostartAppServiceTest, TheRunningExecutableCanBeRegistered) {
    auto login = AutostartAppService::forCurrentProcess();
    ASSERT_TRUE(login->executable());
    EXPECT_TRUE(std::filesystem::equivalent(*login->executable(), "/proc/self/exe"));
    login->registerService();
    EXPECT_EQ(login->status(), Status::enabled);
}

TEST_F(AutostartAppServiceTest, AnEntrySwitchedOffBySessionSettingsIsNotRegisteredButStillOurs) {
    const std::string switchedOff[] = {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"};
    for (const auto& line : switchedOff) {
        SCOPED_TRACE(line);
        writeEntry(*AutostartAppService::entryText("/usr/bin/quillcast") + line);
        auto login = service();
        EXPECT_EQ(login.status(), Status::notRegistered);
        EXPECT_FALSE(unregister(login));
        EXPECT_FALSE(Files::exists(entryPath()));
    }
}

TEST_F(AutostartAppServiceTest, AForeignEntryIsNotRegisteredKeptByUnregisterAndReplacedByRegister) {
    const std::string ours = *AutostartAppService::entryText("/usr/bin/quillcast");
    const std::string foreign[] = {
        "\xFF\xFE garbage",
        "not a desktop entry\n",
        "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/other\"\n",
        "[Desktop Entry]\nType=Link\nExec=\"/usr/bin/quillcast\"\n",
        "[Desktop Entry]\nExec=\"/usr/bin/quillcast\"\n",
        "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/quillcast\" --evil\n",
        "[Desktop Entry]\nType=Application\nExec=sh -c /usr/bin/quillcast\n",
        "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/quillcast\" %u\n",
        "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/quillcast\nExec=/x\n",
        ours + "Exec=\"/usr/bin/quillcast\"\n",                                       // a key twice
        ours + "#" + std::string(AutostartAppService::maximumEntrySize, 'x') + "\n",  // too large to read
    };
    for (const auto& text : foreign) {
        SCOPED_TRACE(text.substr(0, 80));
        writeEntry(text);
        auto login = service();
        EXPECT_EQ(login.status(), Status::notRegistered);
        EXPECT_FALSE(unregister(login));
        EXPECT_EQ(readEntry(), text);
        login.registerService();
        EXPECT_EQ(login.status(), Status::enabled);
        EXPECT_EQ(readEntry(), ours);
    }
}

TEST_F(AutostartAppServiceTest, OnlyARegularFileIsRead) {
    Files::createDirectories(folder());
    const std::string elsewhere = temporary.path() + "/elsewhere.desktop";
    Files::writeAtomically(elsewhere, viewOf(*AutostartAppService::entryText("/usr/bin/quillcast")));
    ASSERT_EQ(::symlink(elsewhere.c_str(), entryPath().c_str()), 0);
    auto login = service();
    EXPECT_EQ(login.status(), Status::notRegistered);
    EXPECT_FALSE(unregister(login));
    EXPECT_TRUE(Files::exists(entryPath()) && Files::exists(elsewhere));

    // Registration replaces the link itself, never the file it points to.
    login.registerService();
    EXPECT_EQ(login.status(), Status::enabled);
    EXPECT_EQ(stringOf(Files::read(elsewhere)), *AutostartAppService::entryText("/usr/bin/quillcast"));
    struct stat st {};
    ASSERT_EQ(::lstat(entryPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    ::unlink(entryPath().c_str());
    ASSERT_EQ(::mkfifo(entryPath().c_str(), 0644), 0);
    EXPECT_EQ(login.status(), Status::notRegistered);  // and does not wait for a writer
}

TEST_F(AutostartAppServiceTest, UnwritableFoldersFailWithTheTypedError) {
    // A file where the autostart folder belongs, and a folder where the entry belongs: unwritable
    // whoever runs the test.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"folder is a file", [&] { Files::writeAtomically(folder(), viewOf("x")); }},
        {"entry is a folder", [&] { Files::createDirectories(entryPath() + "/inside"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder());
        c.arrange();
        auto login = service();
        try {
            login.registerService();
            ADD_FAILURE() << "registered";
        } catch (const SMAppServiceError& error) {
            EXPECT_EQ(error.kind(), SMAppServiceError::Kind::writeFailed);
            EXPECT_NE(std::string(error.what()).find("could not be written"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(login.status(), Status::notRegistered);
    }
}

TEST_F(AutostartAppServiceTest, AFailedRemovalIsReportedAndKeepsTheEntry) {
    if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind root";
    auto login = service();
    login.registerService();
    ASSERT_EQ(::chmod(folder().c_str(), 0555), 0);
    auto error = unregister(login);
    ::chmod(folder().c_str(), 0755);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SMAppServiceError::Kind::removeFailed);
    EXPECT_EQ(login.status(), Status::enabled);
}

TEST_F(AutostartAppServiceTest, AnExecutableThatCannotBeWrittenIsRefused) {
    const std::optional<std::string> refused[] = {std::nullopt, "", "relative/quillcast", "/a\nb/quillcast",
                                                  "/\xFF/quillcast"};
    for (const auto& executable : refused) {
        auto login = service(executable);
        try {
            login.registerService();
            ADD_FAILURE() << "registered " << executable.value_or("(none)");
        } catch (const SMAppServiceError& error) {
            EXPECT_EQ(error.kind(), SMAppServiceError::Kind::invalidExecutable);
        }
        EXPECT_FALSE(Files::exists(entryPath()));
    }
    // Without a known executable no entry is ours.
    writeEntry(*AutostartAppService::entryText("/usr/bin/quillcast"));
    EXPECT_EQ(service(std::nullopt).status(), Status::notRegistered);
}

// The quoting layer read by a real POSIX shell (whose double-quote rules the Exec quoting shares),
// after the key-file escapes and "%%" are undone.
TEST(LiveAutostartShellTest, AShellReadsTheQuotedPathBackExactly) {
    for (const auto& path : awkwardPaths) {
        SCOPED_TRACE(path);
        auto value = DesktopEntry::execValue(path);
        ASSERT_TRUE(value);
        auto line = DesktopEntry::unescapeString(*value);
        ASSERT_TRUE(line);
        std::string command;
        for (size_t i = 0; i < line->size(); ++i) {
            command += (*line)[i];
            if ((*line)[i] == '%') ++i;  // every "%" of ours is doubled
        }
        FILE* shell = ::popen(("printf '%s' " + command).c_str(), "r");
        ASSERT_NE(shell, nullptr);
        std::string output;
        char buffer[256];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, shell)) output.append(buffer, n);
        EXPECT_EQ(::pclose(shell), 0);
        EXPECT_EQ(output, path);
    }
}

}  // namespace
}  // namespace quillcast::platform
