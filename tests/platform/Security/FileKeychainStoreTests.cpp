/*
 * Pins down how the file-backed keychain store treats its property list on disk: who may read it,
 * how it is replaced, and which files it refuses. Each test works in its own temporary folder and
 * often plants a file or mode first, then checks both the status returned and what is left on
 * disk. Writers lock the folder from read to rename, which one test observes through the store's
 * hook and another by running two processes at once. Log captures check that refusals are reported
 * without the stored secrets.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Foundation/Files.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Security/FileKeychainStore.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using namespace std::string_view_literals;

namespace {

constexpr auto accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;

// Names the folder and file a store will use without creating either, so the first write has to do
// that. Tests that need a certain starting state set it up themselves.
class FileKeychainStoreTest : public ::testing::Test {
  protected:
    // With an empty root the paths below would start at "/quillcast" in the real file system.
    void SetUp() override { ASSERT_FALSE(root.empty()); }

    // Gives the permission bits without the file type. lstat looks at the entry itself, so a link
    // is not mistaken for its target.
    static mode_t modeOf(const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }

    // Leaves one item in the file, "old" under ("svc", "acct").
    void storeOldItem() {
        FileKeychainStore store(path);
        EXPECT_EQ(store.add("svc", "acct", viewOf("old"), accessibility), errSecSuccess);
    }

    // Each of these is built from the ones above it, and members are initialized in this order.
    quillcast::testing::TemporaryDirectory temporary{"quillcast-keychain"};
    std::string root = temporary.path();
    std::string folder = root + "/quillcast";
    std::string path = folder + "/keychain.plist";
};

TEST_F(FileKeychainStoreTest, NoDefaultFileInAFolderOthersCanWrite) {
    quillcast::testing::ScopedEnvironment environment;
    // /tmp is writable by everyone, and with XDG_DATA_HOME unset the default path has to come from
    // HOME.
    environment.set("HOME", "/tmp");
    environment.set("XDG_DATA_HOME", nullptr);
    // An earlier /tmp/.local may exist on this machine, so the test compares before and after
    // instead of demanding its absence.
    const bool planted = Files::exists("/tmp/.local");
    LogCapture capture;
    FileKeychainStore store(FileKeychainStore::defaultPath());
    EXPECT_EQ(store.add("service", "account", viewOf("pairing-5ecret-value"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              errSecIO);
    EXPECT_EQ(store.copy("service", "account").status, errSecIO);
    EXPECT_EQ(Files::exists("/tmp/.local"), planted);
    EXPECT_TRUE(capture.contains("no_private_folder"));
    // "5ecret" is part of the value passed to add, so finding it in the log would mean the value
    // leaked.
    EXPECT_FALSE(capture.contains("5ecret"));
}

TEST_F(FileKeychainStoreTest, WritesAnOwnerOnlyFileInAnOwnerOnlyFolder) {
    storeOldItem();
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    // A later store reads what an earlier one wrote: nothing is cached.
    FileKeychainStore other(path);
    EXPECT_EQ(stringOf(other.copy("svc", "acct").item->data), "old");
}

TEST_F(FileKeychainStoreTest, TightensItsOwnFolder) {
    // The mode given at creation can be narrowed by the umask; the chmod makes sure the folder
    // really starts at 0755.
    Files::createDirectories(folder, 0755);
    ::chmod(folder.c_str(), 0755);
    storeOldItem();
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(FileKeychainStoreTest, CrashBetweenWriteAndRenameKeepsTheOldContent) {
    storeOldItem();
    // The hook runs after the temporary file is written and before it is renamed into place.
    // Throwing there stands in for a crash at the worst moment.
    FileKeychainStore crashing(path, [] { throw std::runtime_error("crash before rename"); });
    EXPECT_THROW(crashing.update("svc", "acct", viewOf("new")), std::runtime_error);
    EXPECT_THROW(crashing.add("svc", "other", viewOf("new"), accessibility), std::runtime_error);
    FileKeychainStore reader(path);
    EXPECT_EQ(stringOf(reader.copy("svc", "acct").item->data), "old");
    EXPECT_EQ(reader.copy("svc", "other").status, errSecItemNotFound);
    // The one entry is keychain.plist itself, so the temporary was removed as the exception passed
    // through.
    EXPECT_EQ(temporary.countEntries(folder), 1u);  // no temporary left
}

// Another process's view of the lock: flock locks belong to an open file description, so a second
// open() of the folder conflicts with the store's lock even within this process.
bool folderLockIsFree(const std::string& folder, int operation) {
    // Returns whether the lock could be had at this moment, and leaves it as it was: closing the
    // descriptor drops whatever was taken here.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    // LOCK_NB makes a held lock fail at once. A blocking call from inside the store's hook would
    // wait for the very call that is waiting for the hook.
    bool free = ::flock(fd, operation | LOCK_NB) == 0;
    EXPECT_TRUE(free || errno == EWOULDBLOCK);
    ::close(fd);
    return free;
}

TEST_F(FileKeychainStoreTest, HoldsTheFolderLockFromItsReadToItsWrite) {
    storeOldItem();
    // A shared lock is refused only while someone holds an exclusive one, so {false, false} proves
    // that the store's lock is exclusive.
    std::vector<std::pair<bool, bool>> seen;  // {shared lock free, exclusive lock free}, per write
    FileKeychainStore store(path, [&] {
        seen.emplace_back(folderLockIsFree(folder, LOCK_SH), folderLockIsFree(folder, LOCK_EX));
    });
    EXPECT_EQ(store.update("svc", "acct", viewOf("new")), errSecSuccess);
    EXPECT_EQ(store.add("svc", "other", viewOf("x"), accessibility), errSecSuccess);
    EXPECT_EQ(store.remove("svc", "other"), errSecSuccess);
    // One entry each for update, add and remove; the old item was stored through another store,
    // without this hook.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>(3, {false, false})));
    EXPECT_TRUE(folderLockIsFree(folder, LOCK_EX));  // and released after each call
}

TEST_F(FileKeychainStoreTest, TemporariesLeftByACrashAreRemovedOnTheNextWrite) {
    storeOldItem();
    // Names of the form keychain.plist.tmp-number-number count as the store's own leftovers. The
    // kept names each miss that form in one way: another base name, another suffix, or no suffix
    // at all.
    const std::string stale[] = {path + ".tmp-4242-17", path + ".tmp-1-2"};
    const std::string kept[] = {folder + "/other.plist.tmp-4242-17", path + ".corrupt",
                                folder + "/keychain.plistx"};
    for (const auto& file : stale)
        Files::writeAtomically(file, viewOf("a secret from a crashed write"), 0600);
    for (const auto& file : kept) Files::writeAtomically(file, viewOf("not ours"), 0600);

    FileKeychainStore store(path);
    EXPECT_EQ(store.copy("svc", "acct").status, errSecSuccess);  // a read removes nothing
    for (const auto& file : stale) EXPECT_TRUE(Files::exists(file)) << file;
    // The cleanup belongs to writing, so this update clears both leftovers along with storing the
    // new value.
    EXPECT_EQ(store.update("svc", "acct", viewOf("new")), errSecSuccess);
    for (const auto& file : stale) EXPECT_FALSE(Files::exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(Files::exists(file)) << file;
    EXPECT_EQ(stringOf(store.copy("svc", "acct").item->data), "new");
}

TEST_F(FileKeychainStoreTest, RefusesAFileOthersMayAccessAndLeavesItAlone) {
    // Each mode adds read or write permission for the group or for others to an owner-only file; a
    // single such bit is enough for refusal.
    for (mode_t mode : {0644, 0640, 0604, 0620, 0602}) {
        storeOldItem();
        ::chmod(path.c_str(), mode);
        // Created anew for each mode together with the store, so the count of one diagnostic below
        // covers the three refused calls of that store.
        LogCapture capture;
        FileKeychainStore store(path);
        EXPECT_EQ(store.copy("svc", "acct").status, errSecIO) << std::oct << mode;
        EXPECT_EQ(store.add("svc", "new", viewOf("x"), accessibility), errSecIO) << std::oct << mode;
        EXPECT_EQ(store.remove("svc", "acct"), errSecIO) << std::oct << mode;
        // The store must not repair the mode: by then the content may already have been read or
        // changed by others.
        EXPECT_EQ(modeOf(path), mode);
        EXPECT_TRUE(capture.contains("keychain_file_refused reason=readable_by_others"));
        EXPECT_EQ(capture.diagnostics().size(), 1u);  // once per store and reason
        EXPECT_FALSE(capture.contains("old"));
        ::chmod(path.c_str(), 0600);
        // With the mode put right the same store works again, and the refused add has left no
        // trace.
        EXPECT_EQ(store.copy("svc", "new").status, errSecItemNotFound);
        // The next mode starts without a file, so storing the old item again is not an add of an
        // existing one.
        std::filesystem::remove(path);
    }
}

TEST_F(FileKeychainStoreTest, RefusesAFileOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    storeOldItem();
    // The mode stays 0600, so the owner is the only thing left to refuse.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    FileKeychainStore store(path);
    EXPECT_EQ(store.copy("svc", "acct").status, errSecIO);
    EXPECT_EQ(store.update("svc", "acct", viewOf("x")), errSecIO);
}

TEST_F(FileKeychainStoreTest, RefusesLinksAndSpecialFiles) {
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    // The target is a valid keychain file written by the store itself, so the refusal is due to
    // the link and not to the content.
    std::string target = root + "/elsewhere.plist";
    {
        FileKeychainStore elsewhere(target);
        ASSERT_EQ(elsewhere.add("svc", "acct", viewOf("x"), accessibility), errSecSuccess);
    }
    std::filesystem::create_symlink(target, path);
    FileKeychainStore store(path);
    EXPECT_EQ(store.copy("svc", "acct").status, errSecIO);
    std::filesystem::remove(path);

    // Opening a FIFO for reading normally blocks until a writer appears, so a store that opened it
    // that way would hang here.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(store.copy("svc", "acct").status, errSecIO);  // and does not block
}

TEST_F(FileKeychainStoreTest, UndecodableFileIsReportedAndNeverOverwritten) {
    // The entries go from no list at all to lists that parse but break one rule of the layout. The
    // last is a sv literal because it holds zero bytes, at which a plain literal would be cut
    // short.
    const std::string_view contents[] = {
        "not a property list",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
        // wrong version
        "<plist><dict><key>version</key><integer>2</integer><key>items</key><dict/></dict></plist>",
        // an item without data
        "<plist><dict><key>version</key><integer>1</integer><key>items</key><dict><key>s</key><dict><key>a</"
        "key>"
        "<dict><key>accessibility</key><string>whenUnlocked</string></dict></dict></dict></dict></plist>",
        // an unknown accessibility class
        "<plist><dict><key>version</key><integer>1</integer><key>items</key><dict><key>s</key><dict><key>a</"
        "key>"
        "<dict><key>data</key><data>AA==</data><key>accessibility</key><string>always</string></dict></"
        "dict></dict>"
        "</dict></plist>",
        // a well-formed binary list ({"version": 1, "items": {}}): the file is XML
        "bplist00\xd2\x01\x02\x03\x04\x55items\x57version\xd0\x10\x01\x08\x0d\x13\x1b\x1c"
        "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x1e"sv,
    };
    for (std::string_view content : contents) {
        Files::createDirectories(folder, 0700);
        Files::writeAtomically(path, viewOf(content), 0600);
        FileKeychainStore store(path);
        EXPECT_EQ(store.copy("s", "a").status, errSecDecode) << content;
        // Adding to a file that cannot be read would mean replacing it and losing whatever it
        // held, so the add fails too and the bytes stay the same.
        EXPECT_EQ(store.add("s", "b", viewOf("x"), accessibility), errSecDecode) << content;
        EXPECT_EQ(stringOf(Files::read(path)), content);
    }
}

TEST_F(FileKeychainStoreTest, DeeplyNestedFileIsRefusedNotFollowed) {
    // Far deeper than any parser's stack: read naively it would crash the process.
    constexpr std::size_t depth = 200'000;
    std::string content = "<plist><dict><key>version</key><integer>1</integer><key>items</key>";
    // The arrays stand where the dictionary of items belongs, so the file is wrong at any depth;
    // the depth tests that finding this out does not exhaust the stack.
    for (std::size_t i = 0; i < depth; ++i) content += "<array>";
    for (std::size_t i = 0; i < depth; ++i) content += "</array>";
    content += "</dict></plist>";
    Files::createDirectories(folder, 0700);
    Files::writeAtomically(path, viewOf(content), 0600);
    LogCapture capture;
    FileKeychainStore store(path);
    EXPECT_EQ(store.copy("s", "a").status, errSecDecode);
    EXPECT_EQ(store.add("s", "a", viewOf("x"), accessibility), errSecDecode);
    EXPECT_TRUE(capture.contains("keychain_file_refused reason=undecodable"));
    EXPECT_TRUE(stringOf(Files::read(path)) == content);  // not printed: 2.6 MB
}

// Files from the store's own writer would hide a change made to reader and writer alike; a fixed
// text shows whether existing files still load. Items are nested by service and then by account,
// each with its data and accessibility.
TEST_F(FileKeychainStoreTest, ReadsTheDocumentedLayout) {
    Files::createDirectories(folder, 0700);
    // Written by hand from the layout in the header; "AAH/gA==" is the bytes 00 01 ff 80.
    Files::writeAtomically(path,
                           viewOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<plist version=\"1.0\"><dict>"
                                  "<key>version</key><integer>1</integer>"
                                  "<key>items</key><dict><key>com.quillcast.mac.wifi.production</key><dict>"
                                  "<key>wireless-ed25519-v1</key><dict><key>data</key><data>AAH/gA==</data>"
                                  "<key>accessibility</key><string>afterFirstUnlockThisDeviceOnly</string>"
                                  "<key>comment</key><string>unknown keys are ignored</string>"
                                  "</dict></dict></dict></dict></plist>"),
                           0600);
    FileKeychainStore store(path);
    auto copied = store.copy("com.quillcast.mac.wifi.production", "wireless-ed25519-v1");
    // Stops here on failure, since the lines below dereference the item.
    ASSERT_EQ(copied.status, errSecSuccess);
    EXPECT_EQ(Bytes(copied.item->data.view().begin(), copied.item->data.view().end()),
              (Bytes{0x00, 0x01, 0xff, 0x80}));
    EXPECT_EQ(copied.item->accessibility, accessibility);
}

TEST_F(FileKeychainStoreTest, NameThePropertyListCannotCarryIsRefusedBeforeWriting) {
    storeOldItem();
    FileKeychainStore store(path);
    // The explicit length keeps the NUL and the b after it; without it the string would be just
    // "a".
    std::string withNul("a\0b", 3);
    EXPECT_EQ(store.add(withNul, "acct", viewOf("x"), accessibility), errSecParam);
    EXPECT_EQ(store.add("svc", withNul, viewOf("x"), accessibility), errSecParam);
    EXPECT_EQ(stringOf(store.copy("svc", "acct").item->data), "old");
    // Shows that the name was refused and not cut down to "a" at the NUL.
    EXPECT_EQ(store.copy("a", "acct").status, errSecItemNotFound);
}

// Starts processes of its own: the thread-sanitizer run picks it by "Live".
class LiveFileKeychainStoreTest : public FileKeychainStoreTest {};

// Each process adds 60 items of its own and updates one shared item after every add, which makes
// 240 competing writes. If one overwrote another from a stale read, an account would be missing at
// the end.
TEST_F(LiveFileKeychainStoreTest, TwoProcessesLoseNoUpdate) {
    constexpr int processes = 2;
    constexpr int itemsEach = 60;
    storeOldItem();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, which skips destructors; otherwise it would remove the
        // temporary folder the parent still uses. Its failures travel in the exit status, since
        // test expectations recorded in a child are not seen by the parent.
        if (child == 0) {
            // Every call reads and rewrites the whole file, so without the lock the two processes
            // overwrite each other's additions.
            FileKeychainStore store(path);
            int failures = 0;
            for (int i = 0; i < itemsEach; ++i) {
                // The process number in the account name keeps the two sets apart, as in "0-17"
                // and "1-17", so every add is expected to succeed.
                std::string account = std::to_string(p) + "-" + std::to_string(i);
                if (store.add("svc", account, viewOf(account), accessibility) != errSecSuccess) ++failures;
                if (store.update("svc", "acct", viewOf(account)) != errSecSuccess) ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status of its own, so WIFEXITED comes first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    FileKeychainStore store(path);
    for (int p = 0; p < processes; ++p)
        for (int i = 0; i < itemsEach; ++i) {
            std::string account = std::to_string(p) + "-" + std::to_string(i);
            auto copied = store.copy("svc", account);
            ASSERT_EQ(copied.status, errSecSuccess) << account;
            // The data equals the account name, so an item stored under the wrong account would
            // show as well.
            EXPECT_EQ(stringOf(copied.item->data), account);
        }
}

TEST_F(FileKeychainStoreTest, DefaultPathFollowsXdgDataHome) {
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    // The same place as the fixture's `path`, which is why the default store's file can be looked
    // for there. The variable is unset at the end so that later tests in this process do not
    // inherit it.
    EXPECT_EQ(FileKeychainStore::defaultPath(), root + "/quillcast/keychain.plist");
    FileKeychainStore store;
    EXPECT_EQ(store.add("s", "a", viewOf("x"), accessibility), errSecSuccess);
    EXPECT_TRUE(Files::exists(path));
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
