/*
 * Exercises a settings store through its public calls, both in memory and on a property-list file
 * inside a temporary folder. The file tests write through one store and then build another on the
 * same path, so what they compare is what reached the disk and not what the first store still
 * holds in memory. Failures are brought about from outside: by content or special files planted at
 * the path, by a file standing where the folder should be, or by a hook that runs just before a
 * write's rename. Where log messages matter, the capture is created before the store, because
 * loading can already log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Foundation/UserDefaults.hpp"
#include "platform/Log/Logger.hpp"
#include "tests/support/LiveWaits.hpp"
#include "tests/support/TemporaryDirectory.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

class UserDefaultsTest : public ::testing::Test {
  protected:
    // Members are initialised in declaration order, and `dir` reads `temporary` as `path` reads
    // `dir`, so these three must keep their order. The folder that holds `path` is not created
    // here: tests that plant a file make it first, the others leave that to the store's first
    // write.
    quillcast::testing::TemporaryDirectory temporary{"quillcast-defaults"};
    const std::string dir = temporary.path();
    const std::string path = dir + "/quillcast/com.quillcast.mac.plist";
};

TEST_F(UserDefaultsTest, TypedReadsAreStrictAboutKinds) {
    // An empty optional means that the typed read must return nothing for the stored value, not a
    // converted or default one.
    struct Case {
        const char* name;
        PropertyList stored;
        std::optional<bool> boolean;
        std::optional<double> number;
        std::optional<std::int64_t> integer;
        std::optional<std::string> string;
    };
    // Kinds are not converted into each other: the integer 1 is no Boolean, and the text "true" is
    // neither a Boolean nor a number. Reals count as integers only when nothing is lost: 2.0 gives
    // 2, 2.5 has a fraction, 1e19 lies above the 64-bit maximum of about 9.22e18, and -2^63 is
    // exactly the lowest 64-bit value and so still fits.
    const Case cases[] = {
        {"Boolean", true, true, {}, {}, {}},
        {"string true", "true", {}, {}, {}, "true"},
        {"string YES", "YES", {}, {}, {}, "YES"},
        {"integer 1", 1, {}, 1.0, 1, {}},
        {"integer -7", -7, {}, -7.0, -7, {}},
        {"real 2.0", 2.0, {}, 2.0, 2, {}},
        {"real 2.5", 2.5, {}, 2.5, {}, {}},
        {"real 1e19", 1e19, {}, 1e19, {}, {}},
        {"real -2^63",
         -9223372036854775808.0,
         {},
         -9223372036854775808.0,
         std::numeric_limits<std::int64_t>::min(),
         {}},
        {"data", Bytes{1}, {}, {}, {}, {}},
        {"date", Date{5}, {}, {}, {}, {}},
    };
    UserDefaults defaults;
    for (const auto& c : cases) {
        // Each case overwrites the same key, so anything left over from the previous kind would
        // show up. After the Boolean case, for example, "string true" must no longer give a
        // Boolean.
        defaults.set("k", c.stored);
        EXPECT_TRUE(defaults.contains("k")) << c.name;
        EXPECT_EQ(defaults.object("k"), c.stored) << c.name;
        EXPECT_EQ(defaults.boolean("k"), c.boolean) << c.name;
        EXPECT_EQ(defaults.number("k"), c.number) << c.name;
        EXPECT_EQ(defaults.integer("k"), c.integer) << c.name;
        EXPECT_EQ(defaults.string("k"), c.string) << c.name;
    }
    defaults.set("a", PropertyList::Array{1, "x"});
    defaults.set("d", PropertyList::Dictionary{{"x", false}});
    defaults.set("b", Bytes{9, 8});
    EXPECT_EQ(defaults.array("a"), (PropertyList::Array{1, "x"}));
    EXPECT_EQ(defaults.dictionary("d"), (PropertyList::Dictionary{{"x", false}}));
    EXPECT_EQ(defaults.data("b"), (Bytes{9, 8}));
    // Container reads are just as strict: asking for an array where a dictionary is stored gives
    // nothing, and the reverse.
    EXPECT_FALSE(defaults.array("d"));
    EXPECT_FALSE(defaults.dictionary("a"));
    EXPECT_FALSE(defaults.data("a"));

    // The key still holds the date of the last case, which has no Boolean or number reading
    // anyway, so contains() and object() are the reads that show the removal.
    defaults.remove("k");
    EXPECT_FALSE(defaults.contains("k"));
    EXPECT_FALSE(defaults.object("k"));
    EXPECT_FALSE(defaults.boolean("k"));
    EXPECT_FALSE(defaults.number("k"));
}

TEST_F(UserDefaultsTest, SurvivesARestart) {
    // One value of several kinds, with an array nested in a dictionary, so the round trip has to
    // preserve the kind as well as the content.
    PropertyList::Dictionary written{
        {"Quillcast.gamma", 1.25},
        {"Quillcast.fingerTapEnabled", true},
        {"Quillcast.pencilMappingMode", "relative"},
        {"Quillcast.activeArea", bytesOf("{\"x\":0}")},
        {"Quillcast.usbDeviceProfiles.v1", PropertyList::Dictionary{{"ab12", PropertyList::Array{1, 2}}}},
    };
    {
        UserDefaults defaults(path);
        for (const auto& [key, value] : written) defaults.set(key, value);
        // A key that was set and then removed must not come back after the reload; the exact
        // comparison with `written` below would show it.
        defaults.set("Quillcast.paused", true);
        defaults.remove("Quillcast.paused");
    }
    UserDefaults reloaded(path);
    EXPECT_EQ(reloaded.dictionaryRepresentation(), written);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // that the file starts with the XML declaration.
    EXPECT_EQ(stringOf(Files::read(path)).rfind("<?xml", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UserDefaultsTest, WriteInterruptedBeforeItsRenameLeavesTheOldFile) {
    {
        UserDefaults defaults(path);
        defaults.set("k", 1);
        // The hook is installed after the first write, so 1 is already in the file. The exception
        // it throws during the second write comes out of set() before the rename that would have
        // replaced the file.
        defaults.setBeforeRenameHookForTesting([] { throw std::runtime_error("power cut"); });
        EXPECT_THROW(defaults.set("k", 2), std::runtime_error);
    }
    EXPECT_EQ(UserDefaults(path).integer("k"), 1);
    EXPECT_EQ(temporary.countEntries(Files::parentDirectory(path)), 1u);  // the temporary file is gone
}

TEST_F(UserDefaultsTest, DamagedFileReadsAsEmptyAndIsKeptAside) {
    // The last case is a well-formed property list, but its top object is an array. Settings need
    // a dictionary there, so it is treated as damage like the unreadable ones.
    const std::pair<const char*, std::string> cases[] = {
        {"garbage", "not a property list"},
        {"truncated", "<?xml version=\"1.0\"?><plist><dict><key>a</key><integer>1</integer>"},
        {"array at the top", "<plist><array><true/></array></plist>"},
    };
    Files::createDirectories(Files::parentDirectory(path));
    for (const auto& [name, content] : cases) {
        Files::writeAtomically(path, viewOf(content));
        {
            LogCapture capture;
            // Loading alone moves the damaged file to the ".corrupt" name, so nothing exists at
            // `path` until the first set() writes a new file.
            UserDefaults defaults(path);
            EXPECT_TRUE(defaults.dictionaryRepresentation().empty()) << name;
            EXPECT_TRUE(capture.contains("user_defaults_damaged")) << name;
            EXPECT_FALSE(Files::exists(path)) << name;
            EXPECT_EQ(stringOf(Files::read(path + ".corrupt")), content) << name;
            defaults.set("fresh", true);
        }
        // Loading the new, sound file must leave the copy set aside untouched.
        EXPECT_EQ(UserDefaults(path).boolean("fresh"), true) << name;
        EXPECT_EQ(stringOf(Files::read(path + ".corrupt")), content) << name;
        // Frees the ".corrupt" name for the next case; while it is taken, a further damaged file
        // would go to a numbered name instead.
        Files::remove(path + ".corrupt");
    }
}

// What cannot be read as a plain file of settings is never waited on, never read without bound, and
// never replaced: the store runs on defaults in memory and says so once.
TEST_F(UserDefaultsTest, WhatIsNotAPlainReadableFileIsLeftAloneAndNeverWaitedOn) {
    const std::string folder = Files::parentDirectory(path);
    // `make` plants one kind of obstacle at `path`. It runs with the parent folder present and
    // nothing at `path` yet.
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Opening a fifo for reading normally blocks until a writer appears, and /dev/zero never ends.
    // The link to a valid settings file is refused as well: its "a" must not show up in the store.
    // The oversized file is exactly one byte above the limit.
    const Case cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
        {"link to a settings file",
         [&] {
             Files::writeAtomically(dir + "/elsewhere.plist",
                                    PropertyList(PropertyList::Dictionary{{"a", 1}}).encodeXML());
             ASSERT_EQ(::symlink((dir + "/elsewhere.plist").c_str(), path.c_str()), 0);
         }},
        {"folder", [&] { Files::createDirectories(path); }},
        {"oversized file",
         [&] { Files::writeAtomically(path, Bytes(UserDefaults::maximumFileByteCount + 1, ' ')); }},
    };
    for (const Case& c : cases) {
        Files::createDirectories(folder);
        c.make();
        struct stat before {};
        // lstat describes the link itself where stat would follow it, so a link replaced by a
        // regular file would be noticed.
        ASSERT_EQ(::lstat(path.c_str(), &before), 0) << c.name;
        {
            LogCapture capture;
            UserDefaults defaults(path);
            EXPECT_TRUE(defaults.dictionaryRepresentation().empty()) << c.name;
            defaults.set("k", 1);
            // The second change would bring a second message if the store logged on each attempt;
            // the count below covers the load and both changes.
            defaults.set("k", 2);
            EXPECT_EQ(defaults.integer("k"), 2) << c.name;
            EXPECT_EQ(capture.messages().size(), 1u) << c.name;
            EXPECT_TRUE(capture.contains("user_defaults_unreadable path=" + path)) << c.name;
            EXPECT_FALSE(capture.contains("user_defaults_damaged")) << c.name;
        }
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0) << c.name;
        // A file renamed over this one would have another inode number, and a rewrite in place
        // would change the modification time, so the two checks together cover both ways of
        // replacing it.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.name;
        EXPECT_EQ(temporary.countEntries(folder), 1u) << c.name;  // nothing set aside, no temporary
        // Clears the whole folder so that the next case can put another kind of entry at the same
        // path. Links are removed without following them.
        std::filesystem::remove_all(folder);
    }
}

TEST_F(UserDefaultsTest, ASecondDamagedFileKeepsTheFirstOneSetAside) {
    Files::createDirectories(Files::parentDirectory(path));
    const std::string contents[] = {"first damage", "second damage", "third damage"};
    for (const std::string& content : contents) {
        // Overwrites the sound file that the previous round's set() left, so every round starts
        // with damage at `path`. The names are taken in turn: ".corrupt", then ".corrupt-2", then
        // ".corrupt-3".
        Files::writeAtomically(path, viewOf(content));
        UserDefaults defaults(path);
        defaults.set("fresh", true);
    }
    EXPECT_EQ(stringOf(Files::read(path + ".corrupt")), "first damage");
    EXPECT_EQ(stringOf(Files::read(path + ".corrupt-2")), "second damage");
    EXPECT_EQ(stringOf(Files::read(path + ".corrupt-3")), "third damage");
    EXPECT_EQ(UserDefaults(path).boolean("fresh"), true);
}

// A store that writes once per main-queue turn: the changes of one turn (a fresh file at start-up gets
// several) cost one rewrite, readers see each change at once, and a store released with a write still
// to come writes it.
TEST_F(UserDefaultsTest, TheChangesOfOneMainQueueTurnAreWrittenOnce) {
    // Queued blocks run only inside runUntilIdle(), which lets the test look at the state between
    // a change and its write.
    ManualExecutor executor;
    int writes = 0;
    auto defaults = UserDefaults::make(path, UserDefaults::writeOnQueue(executor.mainQueue()));
    // The hook runs once for each file write, so `writes` counts the rewrites.
    defaults->setBeforeRenameHookForTesting([&] { ++writes; });
    executor.mainQueue()->async([&] {
        for (int i = 0; i < 8; ++i) defaults->set("key" + std::to_string(i), i);
        defaults->remove("key7");
        EXPECT_EQ(defaults->integer("key3"), 3);  // in memory at once
        // Nine changes have been made, but the write is still waiting for a later turn.
        EXPECT_EQ(writes, 0);
    });
    executor.runUntilIdle();
    EXPECT_EQ(writes, 1);
    auto stored = UserDefaults(path).dictionaryRepresentation();
    // Eight keys were set and "key7" was removed again, which leaves "key0" to "key6".
    EXPECT_EQ(stored.size(), 7u);
    EXPECT_EQ(stored.at("key6"), PropertyList(6));

    executor.mainQueue()->async([&] { defaults->set("key0", 100); });
    executor.runUntilIdle();
    EXPECT_EQ(writes, 2);
    executor.runUntilIdle();
    EXPECT_EQ(writes, 2);  // nothing new, nothing written

    // This change is made outside runUntilIdle(), so its write is still pending when the store is
    // released on the next line, and releasing the store has to write it.
    defaults->set("last", true);  // released before its turn comes
    defaults.reset();
    EXPECT_EQ(UserDefaults(path).boolean("last"), true);
    // Runs whatever is still queued now that the store is gone; a leftover block must cope with
    // that.
    executor.runUntilIdle();
}

TEST_F(UserDefaultsTest, FailedWriteKeepsTheChangeAndIsRetried) {
    std::string blocked = dir + "/blocker/com.quillcast.mac.plist";
    // A regular file takes the name of the parent folder, so creating the folder fails, and with
    // it each write.
    Files::writeAtomically(dir + "/blocker", viewOf("a file where the folder should be"));
    LogCapture capture;
    // Loading from a path that cannot exist is no error: the single message counted below belongs
    // to the failed writes.
    UserDefaults defaults(blocked);
    defaults.set("a", 1);  // the folder cannot be made
    defaults.set("b", 2);
    EXPECT_EQ(defaults.integer("a"), 1);
    EXPECT_EQ(capture.messages().size(), 1u);  // logged once, not per attempt
    EXPECT_TRUE(capture.contains("user_defaults_write_failed"));

    Files::remove(dir + "/blocker");
    // Setting an equal value must still start a write while the file is behind memory. That one
    // write carries everything, including "a", whose own write failed earlier.
    defaults.set("b", 2);  // unchanged, but the file still lacks everything
    EXPECT_EQ(UserDefaults(blocked).dictionaryRepresentation(),
              (PropertyList::Dictionary{{"a", 1}, {"b", 2}}));
    EXPECT_TRUE(capture.contains("user_defaults_write_recovered"));
}

TEST_F(UserDefaultsTest, RefusesValuesTheFileCannotHold) {
    UserDefaults defaults(path);
    defaults.set("k", "ok");
    // XML 1.0 text allows no control characters below 0x20 except tab, line feed and carriage
    // return, so neither a value with 0x07 nor a key with 0x01 could be saved. The refusal comes
    // before memory changes: "k" still reads "ok" afterwards.
    EXPECT_THROW(defaults.set("k", "bell\x07"), PropertyListError);
    EXPECT_THROW(defaults.set("key\x01", "ok"), PropertyListError);
    EXPECT_EQ(defaults.string("k"), "ok");
    EXPECT_EQ(UserDefaults(path).dictionaryRepresentation(), (PropertyList::Dictionary{{"k", "ok"}}));
}

TEST_F(UserDefaultsTest, ObserversSeeEveryChangeOfTheirKey) {
    UserDefaults defaults;
    std::vector<std::optional<PropertyList>> seen;
    Subscription token =
        defaults.observe("k", [&](const std::optional<PropertyList>& value) { seen.push_back(value); });
    defaults.set("k", 1);
    // Setting an equal value again counts as a change and is reported, so 1 appears twice. The
    // other key adds nothing, and the removal is reported as an empty optional, which makes three
    // entries.
    defaults.set("k", 1);
    defaults.set("other", 5);
    defaults.remove("k");
    defaults.remove("k");  // absent: no change
    EXPECT_EQ(seen,
              (std::vector<std::optional<PropertyList>>{PropertyList(1), PropertyList(1), std::nullopt}));

    // After cancel() the observer must not be called any more, so the count stays at three.
    token.cancel();
    defaults.set("k", 2);
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(UserDefaultsTest, ObserversMayUseTheStore) {
    UserDefaults defaults;
    Subscription mirror = defaults.observe("speed", [&](const std::optional<PropertyList>& value) {
        // The callback reads and writes the store it is called from, which would deadlock if a
        // non-recursive lock were held while observers run. The read also shows that the new value
        // is in place before they are called. Writing another key keeps this observer from calling
        // itself again.
        if (value && defaults.number("speed") == value->number()) defaults.set("speed.mirror", *value);
    });
    defaults.set("speed", 2.5);
    EXPECT_EQ(defaults.number("speed.mirror"), 2.5);
}

// A binary property list (the format the platform's own store writes) with "bad" -> "bell\a" and
// "ok" -> 1: objects dict, "bad", "ok", "bell\a", 1; then the offset table and the trailer.
const Bytes binaryFileWithAControlCharacter{
    'b',  'p',  'l',  'i',  's',  't',  '0',  '0',   // header
    0xD2, 0x01, 0x02, 0x03, 0x04,                    // 8: dictionary of 2, keys 1 2, values 3 4
    0x53, 'b',  'a',  'd',                           // 13
    0x52, 'o',  'k',                                 // 17
    0x55, 'b',  'e',  'l',  'l',  0x07,              // 20
    0x10, 0x01,                                      // 26: integer 1
    0x08, 0x0D, 0x11, 0x14, 0x1A,                    // 28: offset table
    0,    0,    0,    0,    0,    0,    0x01, 0x01,  // trailer: offset and reference sizes
    0,    0,    0,    0,    0,    0,    0,    5,    0, 0, 0, 0, 0, 0, 0, 0,  // 5 objects, top object 0
    0,    0,    0,    0,    0,    0,    0,    28,                            // offset table at 28
};

TEST_F(UserDefaultsTest, AStoredValueTheFileCannotHoldIsDroppedAtLoad) {
    Files::createDirectories(Files::parentDirectory(path));
    Files::writeAtomically(path, binaryFileWithAControlCharacter);
    // Confirms that the hand-written bytes decode as intended. The binary format can carry the
    // control character, so the value is lost only because the store's XML file cannot hold it.
    ASSERT_EQ(*PropertyList::decode(binaryFileWithAControlCharacter)->find("bad")->string(), "bell\a");
    LogCapture capture;
    {
        UserDefaults defaults(path);
        EXPECT_EQ(defaults.dictionaryRepresentation(), (PropertyList::Dictionary{{"ok", 1}}));
        EXPECT_TRUE(capture.contains("user_defaults_value_dropped"));
        EXPECT_TRUE(capture.contains("key=bad"));
        // A write saves the whole dictionary, so if "bad" had been kept, changes to unrelated keys
        // would fail too.
        EXPECT_NO_THROW(defaults.set("fresh", true));
        EXPECT_NO_THROW(defaults.set("ok", 2));
    }
    EXPECT_EQ(UserDefaults(path).dictionaryRepresentation(),
              (PropertyList::Dictionary{{"fresh", true}, {"ok", 2}}));
    // `capture` outlives the inner store, so this also covers anything logged while that store was
    // being released.
    EXPECT_FALSE(capture.contains("user_defaults_write_failed"));
}

// Tests that start threads of their own: the thread-sanitizer run picks them by "Live".
class LiveUserDefaultsTest : public UserDefaultsTest {};

// While one set() is inside its file write (after the flush, before the rename), another thread's
// set() of the same key changes memory and readers see it at once; that later change then reaches
// the file after the earlier write, never under it.
TEST_F(LiveUserDefaultsTest, AWriteInProgressBlocksNoReaderAndIsNeverOvertaken) {
    UserDefaults defaults(path);
    // Puts 0 in the file before the hook exists, so the first write that the hook sees is the one
    // for 1.
    defaults.set("k", 0);
    std::atomic<bool> firstWrite{true};
    // Declared out here: with the values' lock held across the write, the reader and the later
    // writer wait for this write, and must not be joined inside it.
    std::future<void> later;
    std::future<void> reader;
    bool seenDuringWrite = false;
    defaults.setBeforeRenameHookForTesting([&] {
        // The later set() runs this hook too, during its own write. Only the first call goes on;
        // without the exchange the second write would start threads of its own and assign the
        // futures again.
        if (!firstWrite.exchange(false)) return;
        // This writer changes memory to 2 at once, but its file write has to wait for the one that
        // is now held in the hook.
        later = std::async(std::launch::async, [&] { defaults.set("k", 2); });
        reader = std::async(std::launch::async, [&] {
            while (defaults.integer("k") != 2) std::this_thread::yield();
        });
        // A bound, not a pause: with the values' lock held across the write the reader cannot finish
        // while this write waits, and the test fails instead of hanging.
        seenDuringWrite = reader.wait_for(quillcast::testing::liveWaitLimit) == std::future_status::ready;
    });
    defaults.set("k", 1);
    // get() waits for the second set() to return, including its file write, and passes on any
    // exception. The reload below therefore sees the final file: 1 was written first, then 2.
    later.get();
    reader.get();
    EXPECT_TRUE(seenDuringWrite);
    EXPECT_EQ(defaults.integer("k"), 2);
    EXPECT_EQ(UserDefaults(path).integer("k"), 2);
}

TEST_F(LiveUserDefaultsTest, ConcurrentWritersAndReadersLoseNothing) {
    constexpr int threads = 4;
    constexpr int writes = 200;
    UserDefaults memory;
    UserDefaults file(path);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop changes it while earlier threads are still
        // running; the stores are shared by reference.
        workers.emplace_back([&, t] {
            for (int i = 0; i < writes; ++i) {
                std::string key = "t";
                key.append(std::to_string(t)).append(".").append(std::to_string(i));
                memory.set(key, i);
                // Each thread has keys of its own, such as "t2.17", so reading a value back
                // straight after setting it has one right answer even with the other writers
                // running.
                EXPECT_EQ(memory.integer(key), i);
                // The result is dropped on purpose of the loop's load: it reads the whole
                // dictionary while other threads are changing it.
                memory.dictionaryRepresentation();
                // Each of these changes rewrites the file, so only the first five of each thread
                // go there: 4 * 5 = 20 keys, against 4 * 200 = 800 in memory.
                if (i < 5) file.set(key, i);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(memory.dictionaryRepresentation().size(), std::size_t(threads * writes));
    EXPECT_EQ(UserDefaults(path).dictionaryRepresentation().size(), std::size_t(threads * 5));
}

TEST_F(UserDefaultsTest, StandardPathFollowsXdgConfigHome) {
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // The variable is set within the running process, so standardPath() has to take its value at
    // the time of this call. The result has the same form as the fixture's `path`.
    EXPECT_EQ(UserDefaults::standardPath(), dir + "/quillcast/com.quillcast.mac.plist");
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
