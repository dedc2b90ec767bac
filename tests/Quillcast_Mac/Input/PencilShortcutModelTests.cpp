#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Quillcast_Mac/Input/PencilBinding.hpp"
#include "Quillcast_Mac/Input/PencilChord.hpp"
#include "Quillcast_Mac/Input/PencilCommand.hpp"
#include "Quillcast_Mac/Input/PencilGesture.hpp"
#include "Quillcast_Mac/Input/PencilKeyCodes.hpp"
#include "Quillcast_Mac/Input/PencilScenario.hpp"

namespace quillcast {
namespace {

using Modifier = PencilChord::Modifier;

TEST(PencilKeyCodes, TableHas102UniqueNamesAndCodesThatFindEachOther) {
    const auto& table = PencilKeyCodes::table();
    ASSERT_EQ(table.size(), 102u);
    std::set<std::string_view> names;
    std::set<std::uint16_t> codes;
    for (const auto& entry : table) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        EXPECT_TRUE(codes.insert(entry.code).second) << entry.name;
        EXPECT_EQ(PencilKeyCodes::keyCode(entry.name), entry.code) << entry.name;
        EXPECT_EQ(PencilKeyCodes::name(entry.code), entry.name) << entry.name;
    }
}

TEST(PencilKeyCodes, KnownKeyPositions) {
    struct Row {
        const char* name;
        std::uint16_t code;
    };
    // One key or more of every group, at the ANSI positions of the macOS keyboard constants.
    const Row rows[] = {
        {"KeyA", 0},       {"KeyE", 14},        {"KeyK", 40},        {"KeyZ", 6},           {"Digit0", 29},
        {"Digit5", 23},    {"F1", 122},         {"F17", 64},         {"F20", 90},           {"Space", 49},
        {"Backspace", 51}, {"Delete", 117},     {"Enter", 36},       {"Backquote", 50},     {"Slash", 44},
        {"ArrowUp", 126},  {"ArrowLeft", 123},  {"Insert", 114},     {"PageDown", 121},     {"Numpad0", 82},
        {"Numpad8", 91},   {"NumpadEnter", 76}, {"NumpadEqual", 81}, {"IntlBackslash", 10}, {"IntlRo", 94},
    };
    for (const Row& row : rows) EXPECT_EQ(PencilKeyCodes::keyCode(row.name), row.code) << row.name;
}

TEST(PencilKeyCodes, NamesOutsideTheTableHaveNoCode) {
    for (const char* name :
         {"", "keyE", "KEYE", "KeyE ", " KeyE", "E", "ShiftLeft", "MetaLeft", "F21", "Numpad10"})
        EXPECT_EQ(PencilKeyCodes::keyCode(name), std::nullopt) << '"' << name << '"';
    for (std::uint16_t code : {57, 56, 55, 127, 255, 0xFFFF})
        EXPECT_EQ(PencilKeyCodes::name(code), std::nullopt) << code;
}

TEST(PencilKeyCodes, ChordFromTheKeyboard) {
    struct Case {
        std::uint16_t code;
        std::uint64_t flags;
        std::optional<PencilChord> chord;
    };
    const Case cases[] = {
        {40, 0x100000 | 0x20000, PencilChord{"KeyK", {Modifier::shift, Modifier::primary}}},
        {14, 0, PencilChord{"KeyE", {}}},
        // Every modifier, always in the order control, alt, shift, primary.
        {18, 0x1E0000,
         PencilChord{"Digit1", {Modifier::control, Modifier::alt, Modifier::shift, Modifier::primary}}},
        // Caps lock, function, numeric-pad and device bits are not modifiers of a chord.
        {123, 0x10000 | 0x800000 | 0x200000 | 0x2 | 0x40000, PencilChord{"ArrowLeft", {Modifier::control}}},
        {57, 0x100000, std::nullopt},  // caps lock itself
        {200, 0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(PencilKeyCodes::chord(c.code, c.flags), c.chord) << c.code;
}

TEST(PencilKeyCodes, ChordNeverHoldsMetaAndKeepsTheModifierFlags) {
    for (const auto& entry : PencilKeyCodes::table()) {
        for (std::uint64_t combination = 0; combination < 16; ++combination) {
            const std::uint64_t flags = combination << 17;  // Shift, Control, Option, Command
            auto chord = PencilKeyCodes::chord(entry.code, flags);
            ASSERT_TRUE(chord) << entry.name;
            EXPECT_TRUE(chord->isValid()) << entry.name;
            EXPECT_EQ(chord->flags(), flags) << entry.name;
            for (Modifier modifier : chord->mods) EXPECT_NE(modifier, Modifier::meta) << entry.name;
        }
    }
}

TEST(LivePencilKeyCodes, ConcurrentFirstUseBuildsOneTable) {
    std::vector<std::thread> threads;
    std::vector<std::optional<std::uint16_t>> results(8);
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = PencilKeyCodes::keyCode("KeyK"); });
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, 40);
}

TEST(PencilChord, ModifierFlags) {
    struct Case {
        std::vector<Modifier> mods;
        std::uint64_t flags;
    };
    const Case cases[] = {
        {{}, 0},
        {{Modifier::primary, Modifier::shift}, 0x120000},
        {{Modifier::meta}, 0x100000},
        {{Modifier::primary}, 0x100000},
        {{Modifier::control}, 0x40000},
        {{Modifier::alt}, 0x80000},
        {{Modifier::shift}, 0x20000},
        {{Modifier::alt, Modifier::control}, 0xC0000},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ((PencilChord{"KeyA", cases[i].mods}.flags()), cases[i].flags) << "case " << i;
}

TEST(PencilShortcutRawValues, ExactAndCaseSensitive) {
    EXPECT_EQ(rawValue(Modifier::control), "Control");
    EXPECT_EQ(rawValue(Modifier::alt), "Alt");
    EXPECT_EQ(rawValue(Modifier::shift), "Shift");
    EXPECT_EQ(rawValue(Modifier::primary), "Primary");
    EXPECT_EQ(rawValue(Modifier::meta), "Meta");
    EXPECT_EQ(pencilChordModifierFromRaw("Primary"), Modifier::primary);
    for (const char* raw : {"control", "Command", "Option", "META", ""})
        EXPECT_EQ(pencilChordModifierFromRaw(raw), std::nullopt) << raw;

    EXPECT_EQ(rawValue(PencilBinding::Kind::builtin), "builtin");
    EXPECT_EQ(rawValue(PencilBinding::Kind::key), "key");
    EXPECT_EQ(rawValue(PencilBinding::Kind::alternate), "alternate");
    EXPECT_EQ(pencilBindingKindFromRaw("alternate"), PencilBinding::Kind::alternate);
    EXPECT_EQ(pencilBindingKindFromRaw("Key"), std::nullopt);

    EXPECT_EQ(rawValue(PencilScenario::Kind::app), "app");
    EXPECT_EQ(rawValue(PencilScenario::Kind::web), "web");
    EXPECT_EQ(pencilScenarioKindFromRaw("web"), PencilScenario::Kind::web);
    EXPECT_EQ(pencilScenarioKindFromRaw("App"), std::nullopt);

    EXPECT_EQ(rawValue(PencilGesture::squeeze), "squeeze");
    EXPECT_EQ(rawValue(PencilGesture::doubleTap), "doubleTap");
    EXPECT_EQ(pencilGestureFromRaw("doubleTap"), PencilGesture::doubleTap);
    EXPECT_EQ(pencilGestureFromRaw("doubletap"), std::nullopt);

    EXPECT_EQ(pencilButtonActionFromRaw("rightClick"), PencilButtonAction::rightClick);
    EXPECT_EQ(pencilButtonActionFromRaw("RightClick"), std::nullopt);
}

TEST(PencilBinding, Validity) {
    const PencilChord e{"KeyE", {}};
    const PencilChord z{"KeyZ", {Modifier::primary, Modifier::shift}};
    struct Case {
        const char* what;
        PencilBinding binding;
        bool valid;
    };
    const Case cases[] = {
        {"builtin undo", PencilBinding::builtin(PencilButtonAction::undo), true},
        {"builtin disabled", PencilBinding::builtin(PencilButtonAction::disabled), true},
        {"builtin toggleEraser", PencilBinding::builtin(PencilButtonAction::toggleEraser), false},
        {"builtin without action", {PencilBinding::Kind::builtin, std::nullopt, std::nullopt}, false},
        {"builtin with keys",
         {PencilBinding::Kind::builtin, PencilButtonAction::undo, std::vector{e}},
         false},
        {"builtin with empty keys",
         {PencilBinding::Kind::builtin, PencilButtonAction::undo, std::vector<PencilChord>{}},
         false},
        {"key", PencilBinding::key(z), true},
        {"key with two chords", {PencilBinding::Kind::key, std::nullopt, std::vector{e, z}}, false},
        {"key without keys", {PencilBinding::Kind::key, std::nullopt, std::nullopt}, false},
        {"key with an action", {PencilBinding::Kind::key, PencilButtonAction::undo, std::vector{e}}, false},
        {"alternate", PencilBinding::alternate(e, z), true},
        {"alternate with one chord", {PencilBinding::Kind::alternate, std::nullopt, std::vector{e}}, false},
        {"alternate with three chords",
         {PencilBinding::Kind::alternate, std::nullopt, std::vector{e, z, e}},
         false},
        {"Primary and Meta", PencilBinding::key({"KeyE", {Modifier::primary, Modifier::meta}}), false},
        {"Meta alone", PencilBinding::key({"KeyE", {Modifier::meta}}), true},
        {"Shift twice", PencilBinding::key({"KeyE", {Modifier::shift, Modifier::shift}}), false},
        {"all four",
         PencilBinding::key({"KeyE", {Modifier::meta, Modifier::alt, Modifier::control, Modifier::shift}}),
         true},
        {"KeyE with a blank", PencilBinding::key({"KeyE ", {}}), false},
        {"unknown code", PencilBinding::key({"Fn", {}}), false},
        {"second chord invalid", PencilBinding::alternate(e, {"keyz", {}}), false},
        {"default key binding", PencilBinding::defaultKeyBinding(), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.binding.isValid(), c.valid) << c.what;
}

TEST(PencilBinding, DefaultKeyBindingIsTheLoneEChord) {
    const PencilBinding& binding = PencilBinding::defaultKeyBinding();
    EXPECT_EQ(binding.type, PencilBinding::Kind::key);
    EXPECT_EQ(binding.action, std::nullopt);
    ASSERT_TRUE(binding.keys);
    EXPECT_EQ(*binding.keys, (std::vector<PencilChord>{{"KeyE", {}}}));
}

TEST(PencilCommand, EqualWhenTheSameCaseWithEqualPayloads) {
    EXPECT_EQ(PencilCommand::builtin(PencilButtonAction::undo),
              PencilCommand::builtin(PencilButtonAction::undo));
    EXPECT_NE(PencilCommand::builtin(PencilButtonAction::undo),
              PencilCommand::builtin(PencilButtonAction::redo));
    EXPECT_EQ(PencilCommand::key(14, 0x100000), PencilCommand::key(14, 0x100000));
    EXPECT_NE(PencilCommand::key(14, 0), PencilCommand::key(14, 0x20000));
    EXPECT_NE(PencilCommand::key(0, 0), PencilCommand::builtin(PencilButtonAction::rightClick));
    ASSERT_TRUE(PencilCommand::key(14, 0x20000).asKey());
    EXPECT_EQ(PencilCommand::key(14, 0x20000).asKey()->flags, 0x20000u);
    EXPECT_EQ(PencilCommand::key(14, 0).asBuiltin(), nullptr);
}

}  // namespace
}  // namespace quillcast
