/*
 * Runs the shortcut store against a real temporary folder: building the first file, converting
 * version 1 files, refusing broken ones, and surviving failed writes. The fixture holds the path,
 * the catalog and the legacy settings, and its store() builds a new store from them on each call,
 * so what one store leaves for the next lies on disk. A typical test plants raw text at the path,
 * loads or saves, then compares the returned value or error kind and the text that remains in the
 * file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Quillcast_Mac/Input/PencilShortcutStore.hpp"
#include "Quillcast_Mac/Input/PreferencesKey.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Log/Logger.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast {
namespace {

namespace Files = platform::Files;
using platform::FileError;
using platform::JSON;
using platform::JSONDecodingError;
using platform::PropertyList;
using platform::UserDefaults;

// The kind is left at the struct's own default. The "valid" case further down loads only if that
// default is the app kind, because a web scenario may not list a bundle.
PencilScenario appScenario(std::string id, std::string name = "Sketching") {
    PencilScenario scenario;
    scenario.id = std::move(id);
    scenario.name = std::move(name);
    scenario.macBundle = {"com.example.sketch"};
    return scenario;
}

// Sets a keyword and leaves both application lists empty, the combination a web scenario needs to
// pass validation.
PencilScenario webScenario(std::string id) {
    PencilScenario scenario;
    scenario.id = std::move(id);
    scenario.name = "Whiteboard";
    scenario.kind = PencilScenario::Kind::web;
    scenario.keyword = "Board";
    return scenario;
}

std::string text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Tells a rewrite from an untouched file even when the text is the same. A replacement file exists
// beside the old one until it is renamed over it, so the two cannot share a number. If stat fails,
// the test is marked as failed and the zeroed struct yields 0.
ino_t inode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Catches FileError only; an exception of another type passes through and fails the test. If body
// throws nothing, the failure is recorded and noSuchFile is returned, a kind that no caller here
// expects.
FileError::Kind fileErrorKind(const std::function<void()>& body) {
    try {
        body();
    } catch (const FileError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no FileError";
    return FileError::Kind::noSuchFile;
}

class PencilShortcutStoreTest : public ::testing::Test {
  protected:
    // One default of each kind, so a test can drop one of them and break the rule that a file must
    // hold the catalog's defaults.
    PencilShortcutStoreTest() { catalog.defaults = {appScenario("app.default"), webScenario("web.default")}; }

    // Reads url and catalog at the time of the call, so a test that changes the catalog must do so
    // before asking for a store.
    PencilShortcutStore store() const { return PencilShortcutStore(url, catalog); }
    // Goes past the store and its validation, so that broken content can be planted. Callers
    // create the parent folder first.
    void writeFile(std::string_view content) const { Files::writeAtomically(url, viewOf(content)); }
    std::string fileText() const { return text(Files::read(url)); }

    // A valid version 2 file for `catalog`, as JSON to edit.
    JSON validFile() const {
        // The squeeze is a builtin binding, which lets a case replace just its action and leave
        // the rest of the value valid.
        PencilShortcuts shortcuts{2, PencilBinding::builtin(PencilButtonAction::undo),
                                  PencilBinding::defaultKeyBinding(), catalog.defaults};
        return platform::toJSONValue(shortcuts);
    }

    // Must be declared before url, whose initialiser calls path(): members are initialised in the
    // order of their declaration.
    testing::TemporaryDirectory folder;
    // Nothing creates the Quillcast folder at this point, so a first save has to make it.
    std::string url = folder.path() + "/Quillcast/pencil-shortcuts.json";
    PencilCatalog catalog;
    UserDefaults defaults;
};

TEST_F(PencilShortcutStoreTest, MissingFileIsBuiltFromLegacySettingsAndWrittenOnce) {
    defaults.set(std::string(PreferencesKey::squeezeAction), PropertyList("middleClick"));
    // Only the squeeze has a legacy setting, so the double tap takes its default, the single chord
    // KeyE without modifiers.
    const PencilShortcuts loaded = store().load(defaults);
    EXPECT_EQ(loaded, (PencilShortcuts{2, PencilBinding::builtin(PencilButtonAction::middleClick),
                                       PencilBinding::key({"KeyE", {}}), catalog.defaults}));

    // The folder was created and the file holds the value.
    const std::string written = fileText();
    EXPECT_EQ(platform::decodeJSON<PencilShortcuts>(std::string_view(written)), loaded);
    const ino_t firstInode = inode(url);

    // Loading again answers the same and leaves the file alone, even once the legacy settings change.
    defaults.set(std::string(PreferencesKey::squeezeAction), PropertyList("undo"));
    EXPECT_EQ(store().load(defaults), loaded);
    EXPECT_EQ(fileText(), written);
    EXPECT_EQ(inode(url), firstInode);
}

// With neither a file nor settings, both bindings take their defaults. The last check shows that
// such a value is also saved, not just returned.
TEST_F(PencilShortcutStoreTest, MissingFileWithoutLegacySettings) {
    const PencilShortcuts loaded = store().load(defaults);
    EXPECT_EQ(loaded.squeeze, PencilBinding::builtin(PencilButtonAction::rightClick));
    EXPECT_EQ(loaded.doubleTap, PencilBinding::defaultKeyBinding());
    EXPECT_TRUE(Files::exists(url));
}

TEST_F(PencilShortcutStoreTest, FileIsPrettyPrintedWithSortedKeys) {
    // Set before store() is called. With the fixture's two defaults in the catalog, the empty
    // scenario list saved below would be refused as invalid.
    catalog = PencilCatalog();
    store().save(
        {2, PencilBinding::builtin(PencilButtonAction::pan), PencilBinding::defaultKeyBinding(), {}});
    const std::string written = fileText();
    // The line break followed by two blanks shows that top-level keys stand on lines of their own,
    // indented by two.
    EXPECT_NE(written.find("\n  \"doubleTap\""), std::string::npos) << written;
    const auto doubleTap = written.find("\"doubleTap\""), scenarios = written.find("\"scenarios\"");
    const auto squeeze = written.find("\"squeeze\""), version = written.find("\"version\"");
    // The scenario list is empty, so find cannot meet a nested "squeeze" or "doubleTap" ahead of
    // the top-level one.
    EXPECT_LT(doubleTap, scenarios);
    EXPECT_LT(scenarios, squeeze);
    EXPECT_LT(squeeze, version);
    // Nested objects are sorted as well. The first "action" belongs to the squeeze, because the
    // double tap is a key binding and has none.
    EXPECT_LT(written.find("\"action\""), written.find("\"type\": \"builtin\"")) << written;
}

TEST_F(PencilShortcutStoreTest, VersionOneFileIsRewrittenAsVersionTwo) {
    const std::string old = R"({"version": 1,
        "squeeze": {"automatic": true, "fallback": {"type": "builtin", "action": "redo"}},
        "doubleTap": {"automatic": false, "fallback": {"type": "builtin", "action": "toggleEraser"}},
        "scenarios": [
          {"id": "app.default", "name": "Sketch", "kind": "app", "enabled": true,
           "macBundle": ["com.example.sketch"], "winExe": [],
           "squeeze": {"type": "builtin", "action": "toggleEraser"}},
          {"id": "web.default", "name": "Board", "kind": "web", "enabled": true, "keyword": "Board",
           "macBundle": [], "winExe": []}]})";
    Files::createDirectories(Files::parentDirectory(url));
    writeFile(old);

    // Conversion happens inside load. Each fallback becomes the binding itself and "automatic" is
    // dropped, whether true or false. The squeeze therefore stays redo, while toggleEraser, which
    // is not valid as a version 2 builtin, turns into the default key binding, at the top level
    // and inside a scenario alike.
    const PencilShortcuts loaded = store().load(defaults);
    EXPECT_EQ(loaded.version, 2);
    EXPECT_EQ(loaded.squeeze, PencilBinding::builtin(PencilButtonAction::redo));
    EXPECT_EQ(loaded.doubleTap, PencilBinding::defaultKeyBinding());
    // Stops the test on a wrong count, because the next check indexes the first scenario.
    ASSERT_EQ(loaded.scenarios.size(), 2u);
    EXPECT_EQ(loaded.scenarios[0].squeeze, PencilBinding::defaultKeyBinding());

    const std::string rewritten = fileText();
    EXPECT_EQ(rewritten.find("automatic"), std::string::npos) << rewritten;
    EXPECT_EQ(platform::decodeJSON<PencilShortcuts>(std::string_view(rewritten)), loaded);
    // The rewritten file now loads as it is.
    const ino_t rewrittenInode = inode(url);
    EXPECT_EQ(store().load(defaults), loaded);
    EXPECT_EQ(inode(url), rewrittenInode);
}

TEST_F(PencilShortcutStoreTest, VersionOneFileWhoseConversionIsInvalidStaysAsItWas) {
    // The catalog's web default is missing, so the converted value fails validation.
    const std::string old = R"({"version": 1,
        "squeeze": {"automatic": true, "fallback": {"type": "builtin", "action": "redo"}},
        "doubleTap": {"automatic": true, "fallback": {"type": "builtin", "action": "undo"}},
        "scenarios": [{"id": "app.default", "name": "Sketch", "kind": "app", "enabled": true,
                       "macBundle": ["com.example.sketch"], "winExe": []}]})";
    Files::createDirectories(Files::parentDirectory(url));
    writeFile(old);
    // The kind is unwritable, not corrupt: the old file decodes, and it is the converted value
    // that may not be saved. save() reports an invalid value with the same kind.
    EXPECT_EQ(fileErrorKind([&] { store().load(defaults); }), FileError::Kind::unwritable);
    EXPECT_EQ(fileText(), old);
}

// Each change leaves JSON that still decodes but may break a rule of the value. Such files give a
// FileError of kind corrupt, whereas undecodable ones give a JSONDecodingError.
TEST_F(PencilShortcutStoreTest, DecodableFilesBreakingARuleAreCorrupt) {
    struct Case {
        const char* what;
        std::function<void(JSON&)> change;
        bool loads;
    };
    // The two name cases sit on either side of the limit: 256 characters load, 257 do not. Erasing
    // scenario 1 takes web.default out of the file while the catalog still asks for it.
    const Case cases[] = {
        {"valid", [](JSON&) {}, true},
        {"version 0", [](JSON& j) { j["version"] = 0; }, false},
        {"version 3", [](JSON& j) { j["version"] = 3; }, false},
        {"name of 256 characters", [](JSON& j) { j["scenarios"][0]["name"] = std::string(256, 'n'); }, true},
        {"name of 257 characters", [](JSON& j) { j["scenarios"][0]["name"] = std::string(257, 'n'); }, false},
        {"two scenarios with one id", [](JSON& j) { j["scenarios"][1]["id"] = "app.default"; }, false},
        {"catalog default missing", [](JSON& j) { j["scenarios"].erase(1); }, false},
        {"builtin eraser toggle", [](JSON& j) { j["squeeze"]["action"] = "toggleEraser"; }, false},
    };
    Files::createDirectories(Files::parentDirectory(url));
    for (const Case& c : cases) {
        // Built anew for each case, so that one change does not carry over into the next.
        JSON file = validFile();
        c.change(file);
        const std::string content = platform::dumpJSON(file);
        writeFile(content);
        if (c.loads) {
            EXPECT_NO_THROW(store().load(defaults)) << c.what;
        } else {
            EXPECT_EQ(fileErrorKind([&] { store().load(defaults); }), FileError::Kind::corrupt) << c.what;
        }
        // Checked for the cases that load too: reading a version 2 file must not rewrite it.
        EXPECT_EQ(fileText(), content) << c.what;
    }
}

TEST_F(PencilShortcutStoreTest, UndecodableFilesFailWithTheDecodingError) {
    Files::createDirectories(Files::parentDirectory(url));
    for (std::string_view content : {
             "",
             "not json",
             "[2]",
             R"({"version": "2"})",
             R"({"version": 2})",
             R"({"squeeze": {}})",
             R"({"version": 1, "squeeze": {"fallback": {"type": "key"}}})",  // "automatic" missing
             R"({"version": 2, "squeeze": {"type": "key"}, "doubleTap": {"type": "key"}, "scenarios": {}})",
         }) {
        writeFile(content);
        EXPECT_THROW(store().load(defaults), JSONDecodingError) << content;
        EXPECT_EQ(fileText(), content);
    }
}

TEST_F(PencilShortcutStoreTest, OtherReadFailuresAreReturned) {
    // Something exists at the path, so this does not count as a missing file: load must report it
    // and not fall back to the legacy settings.
    Files::createDirectories(url);  // a folder where the file should be
    EXPECT_EQ(fileErrorKind([&] { store().load(defaults); }), FileError::Kind::unreadable);
}

// A first file that cannot be written (a full disk, a file where the folder goes) is told once, and
// the shortcuts still load: the next save tries again.
TEST_F(PencilShortcutStoreTest, FailedFirstSaveIsLoggedAndTheNextSaveTriesAgain) {
    defaults.set(std::string(PreferencesKey::squeezeAction), PropertyList("middleClick"));
    const std::string blocker = folder.path() + "/Quillcast";
    // A plain file bearing the folder's name makes creating the folder fail. Unlike a permission
    // bit, this also stops a process running as root.
    Files::writeAtomically(blocker, viewOf("a file, not a folder"));
    // Starts after the blocker is written, so the count below covers the load alone.
    platform::LogCapture capture;
    // One store serves both calls, so the retry comes from the same object whose first write
    // failed.
    const PencilShortcutStore shortcutStore = store();
    const PencilShortcuts loaded = shortcutStore.load(defaults);
    EXPECT_EQ(loaded.squeeze, PencilBinding::builtin(PencilButtonAction::middleClick));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_TRUE(capture.contains("pencil_shortcuts_save_failed path=" + url)) << capture.messages()[0];
    EXPECT_EQ(capture.lines()[0].level, platform::LogLevel::error);

    Files::remove(blocker);
    EXPECT_NO_THROW(shortcutStore.save(loaded));
    EXPECT_EQ(store().load(defaults), loaded);
}

// Every load failure is one error line naming the file and the reason; the file stays as it was.
TEST_F(PencilShortcutStoreTest, LoadFailuresAreLoggedWithTheFileAndTheReason) {
    Files::createDirectories(Files::parentDirectory(url));
    // The samples fail at different points: bytes that are not JSON, an object cut off in the
    // middle, and a complete object with an unsupported version. The exception type may differ
    // between them, so the loop accepts any and checks the log line instead.
    const std::string cases[] = {"\x93\x01garbage", "{\"version\": 2, \"squeeze\"", "{\"version\": 9}"};
    for (const std::string& content : cases) {
        writeFile(content);
        platform::LogCapture capture;
        EXPECT_ANY_THROW(store().load(defaults)) << content;
        ASSERT_EQ(capture.messages().size(), 1u) << content;
        EXPECT_TRUE(capture.contains("pencil_shortcuts_load_failed path=" + url + " reason=")) << content;
        EXPECT_EQ(capture.lines()[0].level, platform::LogLevel::error) << content;
        EXPECT_EQ(fileText(), content);
    }
}

// A FIFO or a link at the file's place is refused at once; a link to /dev/zero is never read.
TEST_F(PencilShortcutStoreTest, OnlyAPlainFileIsRead) {
    Files::createDirectories(Files::parentDirectory(url));
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero has no end,
    // so an unguarded read could hang on either. The third entry is a regular file one byte over
    // the size limit.
    const std::function<void()> makers[] = {
        [&] { ASSERT_EQ(::mkfifo(url.c_str(), 0600), 0); },
        [&] { ASSERT_EQ(::symlink("/dev/zero", url.c_str()), 0); },
        [&] { Files::writeAtomically(url, Bytes(PencilShortcutStore::maximumFileByteCount + 1, ' ')); },
    };
    for (const auto& make : makers) {
        make();
        EXPECT_EQ(fileErrorKind([&] { store().load(defaults); }), FileError::Kind::unreadable);
        // Frees the path for the next maker, since mkfifo and symlink fail when an entry already
        // exists there.
        Files::remove(url);
    }
}

TEST_F(PencilShortcutStoreTest, SavingAnInvalidValueWritesNothing) {
    // This first load also creates the file, which gives valid content to compare against.
    const PencilShortcuts original = store().load(defaults);
    const std::string before = fileText();
    PencilShortcuts invalid = original;
    // A blank at either end makes a name unclean, and one invalid scenario makes the whole value
    // invalid.
    invalid.scenarios[0].name = " leading blank";
    EXPECT_EQ(fileErrorKind([&] { store().save(invalid); }), FileError::Kind::unwritable);
    EXPECT_EQ(fileText(), before);

    // Nothing is written for an invalid value, not even a first file.
    Files::remove(url);
    EXPECT_EQ(fileErrorKind([&] { store().save(invalid); }), FileError::Kind::unwritable);
    EXPECT_FALSE(Files::exists(url));
}

TEST_F(PencilShortcutStoreTest, WriteInterruptedBeforeItsRenameLeavesTheOldFile) {
    PencilShortcuts shortcuts = store().load(defaults);
    const std::string before = fileText();
    // The change is valid, so save passes validation and gets as far as the hook.
    shortcuts.squeeze = PencilBinding::builtin(PencilButtonAction::zoomIn);
    PencilShortcutStore crashing = store();
    // Throwing from the hook stands in for a crash at the last moment before the new content takes
    // the old file's place.
    crashing.setBeforeRenameHookForTesting([] { throw std::runtime_error("crash"); });
    EXPECT_THROW(crashing.save(shortcuts), std::runtime_error);
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(folder.countEntries(Files::parentDirectory(url)), 1u);  // no temporary file left
}

TEST_F(PencilShortcutStoreTest, AbsentOptionalKeysReadBackAndAreWrittenAgainUnchanged) {
    // The bindings here lack the key their type does not use: a builtin has no "keys", a key
    // binding no "action". The first scenario has no overrides, and the second overrides the
    // double tap alone.
    const std::string content = R"({
      "doubleTap": {"keys": [{"code": "KeyZ", "mods": ["Meta"]}], "type": "key"},
      "scenarios": [
        {"enabled": true, "id": "app.default", "kind": "app", "macBundle": [], "name": "Sketch",
         "winExe": ["sketch.exe"]},
        {"doubleTap": {"action": "zoomOut", "type": "builtin"}, "enabled": false, "id": "web.default",
         "keyword": "Board", "kind": "web", "macBundle": [], "name": "Board", "winExe": []}
      ],
      "squeeze": {"action": "brushLarger", "type": "builtin"},
      "version": 2
    })";
    Files::createDirectories(Files::parentDirectory(url));
    writeFile(content);
    const PencilShortcuts loaded = store().load(defaults);
    // An absent key must come back as nullopt, not as an empty list or a default, or the save
    // below would add it to the file.
    EXPECT_EQ(loaded.squeeze.keys, std::nullopt);
    EXPECT_EQ(loaded.doubleTap.action, std::nullopt);
    EXPECT_EQ(loaded.scenarios[0].squeeze, std::nullopt);
    EXPECT_EQ(loaded.scenarios[0].doubleTap, std::nullopt);
    EXPECT_EQ(loaded.scenarios[1].squeeze, std::nullopt);

    store().save(loaded);
    // Compared as parsed JSON, because the hand-made line breaks above differ from the layout the
    // store writes.
    EXPECT_EQ(platform::parseJSON(Files::read(url)), platform::parseJSON(std::string_view(content)));
}

TEST_F(PencilShortcutStoreTest, DefaultLocationIsInApplicationSupport) {
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied before setenv runs, which may invalidate the pointer from getenv. Afterwards previous
    // is only tested for null, to tell an unset variable from an empty one.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    EXPECT_EQ(PencilShortcutStore::defaultURL(), folder.path() + "/quillcast/pencil-shortcuts.json");
    EXPECT_EQ(PencilShortcutStore(PencilShortcutStore::defaultURL()).url(),
              PencilShortcutStore::defaultURL());
    // The environment belongs to the whole test process, so it is put back for later tests, and a
    // variable that was unset is removed, not left empty.
    if (previous)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace quillcast
