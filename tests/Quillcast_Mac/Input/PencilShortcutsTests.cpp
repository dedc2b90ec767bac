/*
 * Checks the shortcut values themselves, apart from the store: their validity rules, their JSON
 * form, the conversion of version 1 values and legacy settings, and the catalog they depend on.
 * Several tests are tables whose rows change one thing in a valid value and name the case in the
 * failure message. Decoding and validity are separate stages: a missing key or wrong type throws,
 * while a value that decodes may still fail isValid. The catalog links the parts, because
 * shortcuts are valid only while they contain its defaults.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Quillcast_Mac/Input/PencilCatalog.hpp"
#include "Quillcast_Mac/Input/PencilShortcuts.hpp"
#include "Quillcast_Mac/Input/PreferencesKey.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Foundation/Text.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast {
namespace {

using platform::JSON;
using platform::JSONDecodingError;
using platform::PropertyList;
using platform::UserDefaults;
using Modifier = PencilChord::Modifier;

// Counts pieces, not bytes: a two-byte letter repeated 256 times gives 512 bytes.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// Valid as it stands. An app scenario needs at least one bundle or executable and must have no
// keyword; tests change a copy to break one of these rules.
PencilScenario appScenario(std::string id) {
    PencilScenario scenario;
    scenario.id = std::move(id);
    scenario.name = "Sketching";
    scenario.kind = PencilScenario::Kind::app;
    scenario.macBundle = {"com.example.sketch"};
    return scenario;
}

// The counterpart for the web: valid because it has a keyword and both application lists stay
// empty.
PencilScenario webScenario(std::string id) {
    PencilScenario scenario;
    scenario.id = std::move(id);
    scenario.name = "Whiteboard";
    scenario.kind = PencilScenario::Kind::web;
    scenario.keyword = "Board";
    return scenario;
}

// The result is valid only for a catalog whose defaults are all among the given scenarios. Called
// without arguments, it therefore suits an empty catalog.
PencilShortcuts validShortcuts(std::vector<PencilScenario> scenarios = {}) {
    return {2, PencilBinding::builtin(PencilButtonAction::rightClick), PencilBinding::defaultKeyBinding(),
            std::move(scenarios)};
}

TEST(PencilScenario, CleanTexts) {
    struct Case {
        const char* what;
        std::string text;
        bool clean;
    };
    // Length is measured in characters as a reader sees them, so 256 two-byte letters pass
    // although they take 512 bytes. At the ends, blanks of several kinds are refused, among them
    // the no-break space and the line separator. Inside, an ordinary blank is fine, but tabs,
    // control characters and zero-width characters are not. The last text ends with a lead byte
    // that lacks its continuation byte.
    const Case cases[] = {
        {"one letter", "a", true},
        {"inner blank", "Sketch Pad", true},
        {"empty", "", false},
        {"256 characters", repeated("\xC3\xA9", 256), true},  // é, two bytes each
        {"257 characters", repeated("\xC3\xA9", 257), false},
        // e + combining acute is one character of three bytes: characters are counted, not scalars.
        {"256 decomposed characters", repeated("e\xCC\x81", 256), true},
        {"257 decomposed characters", repeated("e\xCC\x81", 257), false},
        {"leading blank", " Krita", false},
        {"trailing blank", "Krita ", false},
        {"trailing newline", "Krita\n", false},
        {"leading no-break space", "\xC2\xA0Krita", false},
        {"trailing line separator", "Krita\xE2\x80\xA8", false},
        {"trailing next line", "Krita\xC2\x85", false},
        {"tab inside", "Kri\tta", false},
        {"zero-width joiner inside", "Kri\xE2\x80\x8Dta", false},
        {"zero-width space inside", "Kri\xE2\x80\x8Bta", false},
        {"control character inside", std::string("Kri\x01ta"), false},
        {"ill-formed UTF-8", "Krita\xC3", false},
    };
    for (const Case& c : cases) EXPECT_EQ(PencilScenario::isClean(c.text), c.clean) << c.what;
}

TEST(PencilScenario, Validity) {
    struct Case {
        const char* what;
        PencilScenario scenario;
        bool valid;
    };
    std::vector<Case> cases;
    // base is taken by value, so each change edits a copy of its own and the two starting
    // scenarios stay valid for the rows that follow. change is auto because every lambda has its
    // own type.
    auto add = [&](const char* what, bool valid, auto change, PencilScenario base) {
        change(base);
        cases.push_back({what, std::move(base), valid});
    };
    const PencilScenario app = appScenario("app.sketch");
    const PencilScenario web = webScenario("web.board");
    add(
        "app", true, [](PencilScenario&) {}, app);
    add(
        "web", true, [](PencilScenario&) {}, web);
    // One filled list is enough: an app known only by its executable is valid without a bundle.
    add(
        "app with only winExe", true,
        [](PencilScenario& s) {
            s.macBundle = {};
            s.winExe = {"sketch.exe"};
        },
        app);
    add(
        "app with a keyword", false, [](PencilScenario& s) { s.keyword = "Sketch"; }, app);
    // winExe is already empty in the starting scenario, so clearing macBundle leaves the app with
    // nothing to be recognised by.
    add(
        "app with both lists empty", false, [](PencilScenario& s) { s.macBundle = {}; }, app);
    // The valid first entry stays in the list; a single unclean entry is enough to spoil it.
    add(
        "app with an unclean bundle", false, [](PencilScenario& s) { s.macBundle.push_back(" com.example"); },
        app);
    add(
        "app with an empty executable", false, [](PencilScenario& s) { s.winExe = {""}; }, app);
    add(
        "web with a macBundle entry", false, [](PencilScenario& s) { s.macBundle = {"com.example"}; }, web);
    add(
        "web with a winExe entry", false, [](PencilScenario& s) { s.winExe = {"board.exe"}; }, web);
    add(
        "web without a keyword", false, [](PencilScenario& s) { s.keyword.reset(); }, web);
    add(
        "web with an unclean keyword", false, [](PencilScenario& s) { s.keyword = "Board\t"; }, web);
    // An id follows the same text rule as a name, and empty text is not clean.
    add(
        "unclean id", false, [](PencilScenario& s) { s.id = ""; }, app);
    add(
        "name of 257 characters", false, [](PencilScenario& s) { s.name = repeated("n", 257); }, app);
    add(
        "name of 256 characters", true, [](PencilScenario& s) { s.name = repeated("n", 256); }, app);
    // Overrides are optional and may be of different types: here the squeeze alternates between
    // two chords while the double tap is a builtin action.
    add(
        "valid overrides", true,
        [](PencilScenario& s) {
            s.squeeze = PencilBinding::alternate({"KeyB", {}}, {"KeyE", {}});
            s.doubleTap = PencilBinding::builtin(PencilButtonAction::undo);
        },
        app);
    // An override is validated along with its scenario. toggleEraser still decodes as an action,
    // which version 1 files need, but a plain builtin binding with it is not valid.
    add(
        "invalid squeeze", false,
        [](PencilScenario& s) { s.squeeze = PencilBinding::builtin(PencilButtonAction::toggleEraser); }, web);
    // Primary and meta together in one chord make the binding invalid, and with it the scenario.
    add(
        "invalid double tap", false,
        [](PencilScenario& s) {
            s.doubleTap = PencilBinding::key({"KeyE", {Modifier::primary, Modifier::meta}});
        },
        app);
    // A scenario that is switched off is still well formed; enabled plays no part in this row's
    // validity.
    add(
        "disabled", true, [](PencilScenario& s) { s.enabled = false; }, app);
    for (const Case& c : cases) EXPECT_EQ(c.scenario.isValid(), c.valid) << c.what;
}

TEST(PencilShortcuts, Validity) {
    PencilCatalog catalog;
    catalog.defaults = {appScenario("app.default"), webScenario("web.default")};
    const PencilShortcuts base = validShortcuts(catalog.defaults);
    // Every row below starts from this value. If it were invalid itself, the rows that expect
    // false would pass without testing their change.
    ASSERT_TRUE(base.isValid(catalog));

    struct Case {
        const char* what;
        PencilShortcuts shortcuts;
        bool valid;
    };
    std::vector<Case> cases;
    // Copies base for each row, so changes do not add up.
    auto add = [&](const char* what, bool valid, auto change) {
        PencilShortcuts shortcuts = base;
        change(shortcuts);
        cases.push_back({what, std::move(shortcuts), valid});
    };
    // Only version 2 is valid in memory. A version 1 value has to go through migrateV1 first.
    add("version 1", false, [](PencilShortcuts& s) { s.version = 1; });
    add("version 3", false, [](PencilShortcuts& s) { s.version = 3; });
    add("invalid squeeze", false,
        [](PencilShortcuts& s) { s.squeeze = PencilBinding::builtin(PencilButtonAction::toggleEraser); });
    // The default key binding holds one chord, and a second is too many for its kind; two chords
    // belong to the alternate kind. Using keys-> relies on that binding having its list set.
    add("invalid double tap", false, [](PencilShortcuts& s) { s.doubleTap.keys->push_back({"KeyA", {}}); });
    add("another scenario", true, [](PencilShortcuts& s) { s.scenarios.push_back(appScenario("mine")); });
    // The kind does not separate ids: an app and a web scenario may not both be called "mine".
    add("two scenarios with one id", false, [](PencilShortcuts& s) {
        s.scenarios.push_back(appScenario("mine"));
        s.scenarios.push_back(webScenario("mine"));
    });
    // The two ids differ in bytes but are the same text under Unicode canonical equivalence, so
    // they count as a duplicate.
    add("canonically equivalent ids", false, [](PencilShortcuts& s) {
        s.scenarios.push_back(appScenario("caf\xC3\xA9"));   // precomposed é
        s.scenarios.push_back(appScenario("cafe\xCC\x81"));  // e + combining acute
    });
    // Equivalence does not extend to case: "Mine" and "mine" are two ids.
    add("ids differing in case", true, [](PencilShortcuts& s) {
        s.scenarios.push_back(appScenario("Mine"));
        s.scenarios.push_back(appScenario("mine"));
    });
    // The new id is unique and the defaults are all present, so the missing keyword is the only
    // thing that can make this row fail.
    add("an invalid scenario", false, [](PencilShortcuts& s) {
        s.scenarios.push_back(webScenario("broken"));
        s.scenarios.back().keyword.reset();
    });
    // Removes app.default, which the catalog still lists.
    add("catalog default missing", false, [](PencilShortcuts& s) { s.scenarios.erase(s.scenarios.begin()); });
    // The id is present but now belongs to an app scenario. A default has to match in kind as well
    // as in id.
    add("catalog default of the other kind", false,
        [](PencilShortcuts& s) { s.scenarios[1] = appScenario("web.default"); });
    // Apart from id and kind, a default may be edited like any other scenario: renamed, switched
    // off, pointed at another bundle or given an override.
    add("catalog default changed freely", true, [](PencilShortcuts& s) {
        s.scenarios[0].name = "Renamed";
        s.scenarios[0].enabled = false;
        s.scenarios[0].macBundle = {"org.example.other"};
        s.scenarios[0].squeeze = PencilBinding::builtin(PencilButtonAction::pan);
    });
    // Defaults are looked for anywhere in the list, so neither their order nor a scenario placed
    // before them matters.
    add("catalog defaults reordered after others", true, [](PencilShortcuts& s) {
        std::swap(s.scenarios[0], s.scenarios[1]);
        s.scenarios.insert(s.scenarios.begin(), appScenario("first"));
    });
    for (const Case& c : cases) EXPECT_EQ(c.shortcuts.isValid(catalog), c.valid) << c.what;

    // With an empty catalog the defaults rule holds trivially.
    EXPECT_TRUE(validShortcuts().isValid(PencilCatalog()));
}

// The catalog has the precomposed id and the shortcuts the decomposed one. A comparison by bytes
// would report the default as missing.
TEST(PencilShortcuts, CatalogDefaultMatchesACanonicallyEquivalentId) {
    PencilCatalog catalog;
    catalog.defaults = {appScenario("caf\xC3\xA9")};
    EXPECT_TRUE(validShortcuts({appScenario("cafe\xCC\x81")}).isValid(catalog));
}

// A version 2 file with every kind of object, each optional key present once and absent once.
constexpr const char* fullFile = R"({
  "doubleTap": {"keys": [{"code": "KeyE", "mods": []}], "type": "key"},
  "scenarios": [
    {"doubleTap": {"action": "undo", "type": "builtin"}, "enabled": true, "id": "app.sketch", "kind": "app",
     "macBundle": ["com.example.sketch"], "name": "Sketch", "winExe": ["sketch.exe"]},
    {"enabled": false, "id": "web.board", "keyword": "Board", "kind": "web", "macBundle": [], "name": "Board",
     "squeeze": {"keys": [{"code": "KeyB", "mods": ["Shift", "Primary"]}, {"code": "KeyE", "mods": []}],
                 "type": "alternate"},
     "winExe": []}
  ],
  "squeeze": {"action": "rightClick", "type": "builtin"},
  "version": 2
})";

TEST(PencilShortcuts, DecodesTheFileForm) {
    const auto shortcuts = platform::decodeJSON<PencilShortcuts>(std::string_view(fullFile));
    // The expected values start from the helpers and replace what differs in the file. The
    // overrides lie crosswise, a double tap on the first scenario and a squeeze on the second, so
    // swapping the two keys while decoding would show.
    PencilScenario sketch = appScenario("app.sketch");
    sketch.name = "Sketch";
    sketch.winExe = {"sketch.exe"};
    sketch.doubleTap = PencilBinding::builtin(PencilButtonAction::undo);
    PencilScenario board = webScenario("web.board");
    board.name = "Board";
    board.enabled = false;
    board.squeeze = PencilBinding::alternate({"KeyB", {Modifier::shift, Modifier::primary}}, {"KeyE", {}});
    EXPECT_EQ(shortcuts, validShortcuts({sketch, board}));
}

TEST(PencilShortcuts, WritesOptionalsOnlyWhenPresent) {
    PencilScenario app = appScenario("app.sketch");
    const JSON written = platform::toJSONValue(validShortcuts({app}));
    // Looks for the key itself, since an absent optional must not be written as null either.
    EXPECT_FALSE(written["squeeze"].contains("keys"));
    EXPECT_EQ(written["squeeze"]["action"], "rightClick");
    EXPECT_FALSE(written["doubleTap"].contains("action"));
    const JSON& scenario = written["scenarios"][0];
    for (const char* key : {"keyword", "squeeze", "doubleTap"}) EXPECT_FALSE(scenario.contains(key)) << key;
    for (const char* key : {"id", "name", "kind", "enabled", "macBundle", "winExe"})
        EXPECT_TRUE(scenario.contains(key)) << key;
    // Lists are not optionals: an empty one is still written as []. Decoding depends on this, as a
    // scenario without macBundle is refused.
    EXPECT_EQ(scenario["winExe"], JSON::array());
    EXPECT_EQ(written["version"], 2);
}

TEST(PencilShortcuts, UndecodableFilesFailWithTheDecodingError) {
    struct Case {
        const char* what;
        std::function<void(JSON&)> change;
    };
    // Each row breaks one spot in the full file. Names are matched with their exact case, and no
    // type is converted: true and 2.5 are not versions, and 1 is not a Boolean. A null is refused
    // for scenarios, which is required, although an optional key may be null.
    const Case cases[] = {
        {"version missing", [](JSON& j) { j.erase("version"); }},
        {"version as text", [](JSON& j) { j["version"] = "2"; }},
        {"version as Boolean", [](JSON& j) { j["version"] = true; }},
        {"version with a fraction", [](JSON& j) { j["version"] = 2.5; }},
        {"squeeze missing", [](JSON& j) { j.erase("squeeze"); }},
        {"scenarios missing", [](JSON& j) { j.erase("scenarios"); }},
        {"scenarios null", [](JSON& j) { j["scenarios"] = nullptr; }},
        {"binding type capitalised", [](JSON& j) { j["squeeze"]["type"] = "Builtin"; }},
        {"binding type missing", [](JSON& j) { j["squeeze"].erase("type"); }},
        {"action capitalised", [](JSON& j) { j["squeeze"]["action"] = "RightClick"; }},
        {"action unknown", [](JSON& j) { j["squeeze"]["action"] = "eraser"; }},
        {"action a number", [](JSON& j) { j["squeeze"]["action"] = 0; }},
        {"keys an object", [](JSON& j) { j["doubleTap"]["keys"] = JSON::object(); }},
        {"chord code missing", [](JSON& j) { j["doubleTap"]["keys"][0].erase("code"); }},
        {"chord mods missing", [](JSON& j) { j["doubleTap"]["keys"][0].erase("mods"); }},
        {"modifier unknown", [](JSON& j) { j["doubleTap"]["keys"][0]["mods"] = {"Command"}; }},
        {"modifier lower case", [](JSON& j) { j["doubleTap"]["keys"][0]["mods"] = {"shift"}; }},
        {"scenario kind unknown", [](JSON& j) { j["scenarios"][0]["kind"] = "App"; }},
        {"scenario enabled a number", [](JSON& j) { j["scenarios"][0]["enabled"] = 1; }},
        {"scenario macBundle missing", [](JSON& j) { j["scenarios"][0].erase("macBundle"); }},
        {"scenario bundle a number", [](JSON& j) { j["scenarios"][0]["macBundle"] = {7}; }},
        {"scenario keyword a number", [](JSON& j) { j["scenarios"][1]["keyword"] = 5; }},
        {"scenario id missing", [](JSON& j) { j["scenarios"][1].erase("id"); }},
        {"scenario binding a string", [](JSON& j) { j["scenarios"][1]["squeeze"] = "key"; }},
        {"top level an array", [](JSON& j) { j = JSON::array({j}); }},
    };
    // Scenario 0 in this text is the app and scenario 1 the web one, which the indexes in the rows
    // above rely on.
    const JSON base = platform::parseJSON(std::string_view(fullFile));
    for (const Case& c : cases) {
        // A copy for each row keeps the damage of one out of the next.
        JSON changed = base;
        c.change(changed);
        EXPECT_THROW(platform::decodeJSON<PencilShortcuts>(platform::dumpJSON(changed)), JSONDecodingError)
            << c.what;
    }
    // Text that breaks off is a syntax error and not a wrong shape, yet it surfaces as the same
    // exception type.
    EXPECT_THROW(platform::decodeJSON<PencilShortcuts>(std::string_view("{\"version\": 2,")),
                 JSONDecodingError);
}

TEST(PencilShortcuts, UnknownKeysAndNullOptionalsAreIgnored) {
    JSON file = platform::parseJSON(std::string_view(fullFile));
    // One unknown key goes in at the top level and another inside a scenario, since each object is
    // decoded on its own. The nulls are put on keys that are optional.
    file["extra"] = {1, 2};
    file["squeeze"]["keys"] = nullptr;
    file["scenarios"][0]["keyword"] = nullptr;
    file["scenarios"][0]["colour"] = "red";
    const auto shortcuts = platform::decodeJSON<PencilShortcuts>(platform::dumpJSON(file));
    // A null reads exactly like an absent key: as nullopt, with no error.
    EXPECT_EQ(shortcuts.squeeze.keys, std::nullopt);
    EXPECT_EQ(shortcuts.scenarios[0].keyword, std::nullopt);
}

TEST(PencilShortcuts, MigrateV1) {
    PencilShortcutsV1 old;
    // The Boolean beside each binding has no effect on the result. The squeeze with true and the
    // double tap with false are both converted from their binding alone.
    old.squeeze = {true, PencilBinding::builtin(PencilButtonAction::middleClick)};
    old.doubleTap = {false, PencilBinding::builtin(PencilButtonAction::toggleEraser)};
    // Only its squeeze has the old eraser form. The double tap is an ordinary chord and has to
    // come through unchanged.
    PencilScenario eraser = appScenario("app.eraser");
    eraser.squeeze = PencilBinding::builtin(PencilButtonAction::toggleEraser);
    eraser.doubleTap = PencilBinding::key({"KeyZ", {Modifier::primary}});
    PencilScenario kept = webScenario("web.kept");
    // An eraser toggle that carries chords is not the old eraser form: it is kept (and is invalid).
    kept.squeeze = PencilBinding{PencilBinding::Kind::builtin, PencilButtonAction::toggleEraser,
                                 std::vector<PencilChord>{{"KeyE", {}}}};
    old.scenarios = {eraser, kept};

    const PencilShortcuts converted = PencilShortcuts::migrateV1(old);
    EXPECT_EQ(converted.version, 2);
    EXPECT_EQ(converted.squeeze, PencilBinding::builtin(PencilButtonAction::middleClick));
    // A plain eraser toggle becomes the default key binding, here at the top level and below in
    // the first scenario.
    EXPECT_EQ(converted.doubleTap, PencilBinding::defaultKeyBinding());
    ASSERT_EQ(converted.scenarios.size(), 2u);
    EXPECT_EQ(converted.scenarios[0].id, "app.eraser");
    EXPECT_EQ(converted.scenarios[0].squeeze, PencilBinding::defaultKeyBinding());
    EXPECT_EQ(converted.scenarios[0].doubleTap, eraser.doubleTap);
    EXPECT_EQ(converted.scenarios[1], kept);
    // The conversion reports no error for a value it cannot make valid. The kept eraser toggle
    // fails even with an empty catalog, so whoever calls migrateV1 has to check isValid on the
    // result.
    EXPECT_FALSE(converted.isValid(PencilCatalog()));
}

TEST(PencilShortcuts, FromLegacyDefaults) {
    struct Case {
        // nullopt means that the setting is not stored at all, as opposed to stored with a value
        // that cannot be used.
        std::optional<PropertyList> squeeze, doubleTap;
        PencilBinding expectedSqueeze, expectedDoubleTap;
    };
    const PencilBinding eKey = PencilBinding::defaultKeyBinding();
    auto builtin = PencilBinding::builtin;
    // An unknown name, a number and "ZoomIn" with a capital all count as no setting, so the
    // squeeze falls back to rightClick and the double tap to the E key. toggleEraser becomes the E
    // key for either gesture, so in the third row the squeeze gets that key while the double tap
    // keeps undo. "disabled" is an action of its own and is kept, not replaced by a default.
    const Case cases[] = {
        {std::nullopt, std::nullopt, builtin(PencilButtonAction::rightClick), eKey},
        {PropertyList("middleClick"), std::nullopt, builtin(PencilButtonAction::middleClick), eKey},
        {PropertyList("toggleEraser"), PropertyList("undo"), eKey, builtin(PencilButtonAction::undo)},
        {PropertyList("unknown"), PropertyList("toggleEraser"), builtin(PencilButtonAction::rightClick),
         eKey},
        {PropertyList("disabled"), PropertyList("disabled"), builtin(PencilButtonAction::disabled),
         builtin(PencilButtonAction::disabled)},
        {PropertyList(3), PropertyList("ZoomIn"), builtin(PencilButtonAction::rightClick), eKey},
    };
    // The web default comes first and there is a template too, so the check on scenarios below
    // also shows that the catalog's order is kept and that templates are left out.
    PencilCatalog catalog;
    catalog.defaults = {webScenario("web.default"), appScenario("app.default")};
    catalog.templates = {appScenario("app.template")};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // New for each case, so a setting stored by an earlier row cannot reach a later one.
        UserDefaults defaults;
        if (cases[i].squeeze) defaults.set(std::string(PreferencesKey::squeezeAction), *cases[i].squeeze);
        if (cases[i].doubleTap)
            defaults.set(std::string(PreferencesKey::doubleTapAction), *cases[i].doubleTap);
        const PencilShortcuts shortcuts = PencilShortcuts::fromLegacyDefaults(defaults, catalog);
        EXPECT_EQ(shortcuts.version, 2) << "case " << i;
        EXPECT_EQ(shortcuts.squeeze, cases[i].expectedSqueeze) << "case " << i;
        EXPECT_EQ(shortcuts.doubleTap, cases[i].expectedDoubleTap) << "case " << i;
        EXPECT_EQ(shortcuts.scenarios, catalog.defaults) << "case " << i;
        EXPECT_TRUE(shortcuts.isValid(catalog)) << "case " << i;
    }
}

TEST(PencilCatalog, ReadsAFileAndIsEmptyForAMissingOrBadOne) {
    testing::TemporaryDirectory folder;
    const std::string path = folder.path() + "/catalog.json";
    // A missing file is no error here; the caller gets an empty catalog and no exception.
    EXPECT_EQ(PencilCatalog::readOrEmpty(path), PencilCatalog());

    // The two lists differ in length and content, so reading one in place of the other would fail
    // the comparison.
    const PencilCatalog catalog{{appScenario("app.a")}, {webScenario("web.b"), appScenario("app.c")}};
    platform::Files::writeAtomically(path, platform::encodeJSON(catalog));
    EXPECT_EQ(PencilCatalog::readOrEmpty(path), catalog);

    // A file that does not decode is dropped as a whole. In the fourth text "defaults" is well
    // formed and one template has a number as its id, and the result is still the empty catalog.
    for (std::string_view bad :
         {"", "[]", R"({"defaults": []})", R"({"defaults": [], "templates": [{"id": 1}]})",
          R"({"defaults": {}, "templates": []})"}) {
        platform::Files::writeAtomically(path, viewOf(bad));
        EXPECT_EQ(PencilCatalog::readOrEmpty(path), PencilCatalog()) << bad;
    }
    EXPECT_EQ(PencilCatalog::readOrEmpty(folder.path()), PencilCatalog());  // a folder cannot be read
}

TEST(PencilCatalog, PackagedCatalogMakesValidShortcuts) {
    const PencilCatalog& catalog = PencilCatalog::shared();
    // Empty lists would let the loops below pass without checking anything, so the test stops
    // here.
    ASSERT_FALSE(catalog.defaults.empty());
    ASSERT_FALSE(catalog.templates.empty());
    std::set<PencilScenario::Kind> defaultKinds;
    // One set covers both lists, because templates are later added beside the defaults and may not
    // repeat their ids. Ids go in normalised, so canonically equivalent ones collide as they do in
    // isValid, and insert then returns false in second.
    std::set<std::string> ids;
    for (const auto* list : {&catalog.defaults, &catalog.templates}) {
        for (const PencilScenario& scenario : *list) {
            EXPECT_TRUE(scenario.isValid()) << scenario.id;
            EXPECT_TRUE(ids.insert(platform::Text::nfc(scenario.id)).second) << scenario.id;
        }
    }
    // A set keeps each kind once, so a size of 2 means that both kinds occur among the defaults,
    // however many there are.
    for (const PencilScenario& scenario : catalog.defaults) defaultKinds.insert(scenario.kind);
    EXPECT_EQ(defaultKinds.size(), 2u) << "application and web defaults";

    // New files start with the defaults; every template can be added to them.
    PencilShortcuts shortcuts = PencilShortcuts::fromLegacyDefaults(UserDefaults());
    EXPECT_TRUE(shortcuts.isValid());
    // Adds all templates at once, which also proves that they do not clash with one another or
    // with the defaults.
    shortcuts.scenarios.insert(shortcuts.scenarios.end(), catalog.templates.begin(), catalog.templates.end());
    EXPECT_TRUE(shortcuts.isValid());
    // Compares addresses, not contents: a later call must hand out the same object, so references
    // to it stay usable.
    EXPECT_EQ(&PencilCatalog::shared(), &catalog);
}

TEST(LivePencilCatalog, ConcurrentFirstUseLoadsOnce) {
    std::vector<std::thread> threads;
    // Sized before any thread starts and not resized afterwards. Each thread writes only its own
    // slot, so the writes need no lock.
    std::vector<const PencilCatalog*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &PencilCatalog::shared(); });
    // Joining makes every slot's write visible to the checks below. It is also required before the
    // vector goes away, because destroying a joinable thread ends the program.
    for (auto& thread : threads) thread.join();
    // Equal addresses mean that all eight threads were given one object and none received a
    // catalog of its own.
    for (const PencilCatalog* catalog : seen) EXPECT_EQ(catalog, seen[0]);
    EXPECT_FALSE(seen[0]->defaults.empty());
}

}  // namespace
}  // namespace quillcast
