#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Quillcast_Mac/Input/PencilShortcutResolver.hpp"
#include "platform/Accessibility/SimulatedAccessibility.hpp"
#include "platform/AppKit/SimulatedWorkspace.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/SimulatedProcessTable.hpp"
#include "tests/Quillcast_Mac/Input/CGEventInjectorFixture.hpp"

namespace quillcast {

inline void PrintTo(const PencilCommand& command, std::ostream* os) {
    if (const auto* builtin = command.asBuiltin()) *os << "builtin " << rawValue(builtin->action);
    if (const auto* key = command.asKey())
        *os << "key " << key->keyCode << " flags 0x" << std::hex << key->flags;
}

namespace {

using platform::AXAttributeValue;
using platform::AXUIElement;
using platform::SimulatedAccessibility;
using Call = SimulatedAccessibility::CallKind;
using Modifier = PencilChord::Modifier;
using A = PencilButtonAction;
using G = PencilGesture;

constexpr std::int32_t selfPID = 4242;
constexpr std::int32_t safariPID = 500;
constexpr std::int32_t paintPID = 501;
constexpr std::int32_t nameless = 502;  // an application without a bundle identifier
constexpr std::uint16_t keyA = 0, keyB = 11, keyC = 8, keyD = 2, keyE = 14, keyZ = 6;

const PencilCommand disabled = PencilCommand::builtin(A::disabled);

PencilChord chord(std::string code, std::vector<Modifier> mods = {}) {
    return {std::move(code), std::move(mods)};
}

// A scenario named after its id whose squeeze is undo (web) or redo (app), so the answer tells which
// kind matched.
PencilScenario scenario(std::string id, PencilScenario::Kind kind, bool enabled) {
    PencilScenario s;
    s.id = id;
    s.name = id;
    s.kind = kind;
    s.enabled = enabled;
    s.squeeze = PencilBinding::builtin(kind == PencilScenario::Kind::web ? A::undo : A::redo);
    return s;
}

PencilScenario web(std::string id, std::optional<std::string> keyword, bool enabled = true) {
    PencilScenario s = scenario(std::move(id), PencilScenario::Kind::web, enabled);
    s.keyword = std::move(keyword);
    return s;
}

PencilScenario app(std::string id, std::vector<std::string> bundles, bool enabled = true) {
    PencilScenario s = scenario(std::move(id), PencilScenario::Kind::app, enabled);
    s.macBundle = std::move(bundles);
    return s;
}

// Safari (its bundle id has upper-case letters) with its focused window titled "Docs - My Drawing
// Board", a painting application, an application without a bundle id, and this process; Accessibility
// trusted and timed by the manual executor.
struct Scene {
    Scene() {
        ax->setTrusted(true);
        workspace->launch(safariPID, "com.apple.Safari");
        workspace->launch(paintPID, "com.example.Paint");
        workspace->launch(nameless);
        workspace->launch(selfPID, "com.quillcast.mac");
        safariWindow = ax->addFocusedWindow(safariPID, "Docs - My Drawing Board");
        workspace->setFrontmost(safariPID);
        shortcuts.squeeze = PencilBinding::builtin(A::rightClick);
        shortcuts.doubleTap = PencilBinding::key(chord("KeyE"));
    }

    PencilCommand resolve(G gesture = G::squeeze) { return resolver.resolve(gesture, shortcuts); }
    PencilCommand in(std::int32_t pid, G gesture = G::squeeze) {
        workspace->setFrontmost(pid);
        return resolve(gesture);
    }

    platform::ManualExecutor executor;
    std::function<void()> onElapse;  // runs while an accessibility request blocks
    std::shared_ptr<SimulatedAccessibility> ax =
        std::make_shared<SimulatedAccessibility>([this] { return executor.now(); },
                                                 [this](double seconds) {
                                                     executor.elapse(seconds);
                                                     if (onElapse) onElapse();
                                                 });
    std::shared_ptr<platform::SimulatedWorkspace> workspace = platform::SimulatedWorkspace::make();
    platform::SimulatedProcessTable processes{selfPID};
    PencilShortcutResolver resolver{
        [this] { return PencilShortcutResolver::defaultFrontmost(*workspace, processes); }, ax};
    PencilShortcuts shortcuts;
    AXUIElement safariWindow;
};

class ResolverTest : public ::testing::Test, public Scene {};

TEST_F(ResolverTest, AWebScenarioMatchesByAKeywordAnywhereInTheTitleIgnoringCase) {
    struct Case {
        const char* name;
        std::vector<PencilScenario> scenarios;
        std::optional<std::string> matched;
    };
    const Case cases[] = {
        {"lower-case word", {web("w", "drawing")}, "w"},
        {"two words", {web("w", "drawing board")}, "w"},
        {"upper case", {web("w", "MY DRAWING")}, "w"},
        {"at the start", {web("w", "docs")}, "w"},
        {"not a word boundary", {web("w", "rawing bo")}, "w"},
        {"longer than present", {web("w", "boards")}, std::nullopt},
        {"disabled skipped", {web("off", "drawing", false), web("w", "board")}, "w"},
        {"only disabled", {web("off", "drawing", false)}, std::nullopt},
        {"empty or absent keyword skipped", {web("e", ""), web("n", std::nullopt), web("w", "Docs")}, "w"},
        {"first match in list order", {web("w1", "board"), web("w2", "docs")}, "w1"},
        {"web before an earlier app scenario", {app("a", {"com.apple.safari"}), web("w", "drawing")}, "w"},
        {"no web match: an app scenario", {web("w", "news"), app("a", {"COM.APPLE.SAFARI"})}, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shortcuts.scenarios = c.scenarios;
        const PencilCommand command = resolve();
        EXPECT_EQ(resolver.lastScenario, c.matched);
        EXPECT_EQ(resolver.lastApp, "com.apple.safari");
        const bool isWeb = c.matched && c.matched->front() == 'w';
        EXPECT_EQ(command, PencilCommand::builtin(!c.matched ? A::rightClick : isWeb ? A::undo : A::redo));
    }
}

TEST_F(ResolverTest, KeywordsCompareByFullCaseFoldingWhateverTheLanguage) {
    struct Case {
        const char* title;
        const char* keyword;
        bool matches;
    };
    const Case cases[] = {
        {"Straße der Formen", "STRASSE", true},
        {"ΟΔΟΣ - Sketch", "οδος", true},
        {"İstanbul", "istanbul", false},  // dotted capital I folds to i + combining dot
        {"Résumé", "resume", false},      // no accent folding
    };
    shortcuts.scenarios = {web("w", std::nullopt)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ax->setAttribute(safariWindow, "AXTitle", c.title);
        shortcuts.scenarios[0].keyword = c.keyword;
        resolve();
        EXPECT_EQ(resolver.lastScenario.has_value(), c.matches);
    }
}

TEST_F(ResolverTest, EveryBrowserCountsWhateverTheCaseOfItsBundleID) {
    shortcuts.scenarios = {web("w", "drawing")};
    std::int32_t pid = 600;
    for (std::string_view id : PencilShortcutResolver::browserBundleIDs) {
        SCOPED_TRACE(std::string(id));
        std::string upper(id);
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        workspace->launch(++pid, upper);
        ax->addFocusedWindow(pid, "Drawing");
        EXPECT_EQ(in(pid), PencilCommand::builtin(A::undo));
        EXPECT_EQ(resolver.lastApp, std::string(id));
    }
    // Not a browser: its title is never asked for.
    ax->addFocusedWindow(paintPID, "Drawing");
    ax->clearCalls();
    EXPECT_EQ(in(paintPID), PencilCommand::builtin(A::rightClick));
    EXPECT_TRUE(ax->calls().empty());
}

TEST_F(ResolverTest, NoAccessibilityRequestWithoutAnEnabledWebScenario) {
    shortcuts.scenarios = {web("w", "drawing", false), app("a", {"com.apple.Safari"})};
    EXPECT_EQ(resolve(), PencilCommand::builtin(A::redo));
    EXPECT_EQ(resolver.lastScenario, "a");
    EXPECT_TRUE(ax->calls().empty());
}

TEST_F(ResolverTest, TheTitleIsAskedWithA10msTimeoutOnBothElements) {
    ax->setLatency(safariPID, 0.004);
    EXPECT_EQ(resolver.focusedWindowTitle(safariPID), "Docs - My Drawing Board");
    const auto calls = ax->calls();
    ASSERT_EQ(calls.size(), 4u);
    const AXUIElement application = AXUIElement::application(safariPID);
    const struct {
        Call kind;
        AXUIElement element;
        const char* attribute;
    } expected[] = {{Call::setTimeout, application, ""},
                    {Call::copyAttribute, application, "AXFocusedWindow"},
                    {Call::setTimeout, safariWindow, ""},
                    {Call::copyAttribute, safariWindow, "AXTitle"}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].kind, expected[i].kind);
        EXPECT_EQ(calls[i].element, expected[i].element);
        EXPECT_EQ(calls[i].attribute, expected[i].attribute);
        EXPECT_EQ(calls[i].timeout, 0.01f);
        EXPECT_EQ(calls[i].error, platform::kAXErrorSuccess);
    }
    EXPECT_NEAR(executor.now() - 1000, 0.008, 1e-9);
    EXPECT_EQ(resolver.focusedWindowTitle(0), std::nullopt);
    EXPECT_EQ(resolver.focusedWindowTitle(-1), std::nullopt);
    EXPECT_EQ(ax->calls().size(), 4u);  // no request for a pid that names no process
}

// Each failure leaves the web scenario unmatched, and the app scenario listing Safari is still tried.
TEST(ResolverAccessibility, FailuresAndSlowAnswersGiveNoWebMatch) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> breakIt;
        double elapsed;  // how long resolving took
    };
    const Case cases[] = {
        {"not trusted", [](Scene& s) { s.ax->setTrusted(false); }, 0},
        {"timeout refused", [](Scene& s) { s.ax->setCallError(Call::setTimeout, platform::kAXErrorFailure); },
         0},
        {"focused window fails",
         [](Scene& s) {
             s.ax->setAttributeError(AXUIElement::application(safariPID), "AXFocusedWindow",
                                     platform::kAXErrorNoValue);
         },
         0},
        {"no focused window",
         [](Scene& s) { s.ax->removeAttribute(AXUIElement::application(safariPID), "AXFocusedWindow"); }, 0},
        {"focused window not an element",
         [](Scene& s) {
             s.ax->setAttribute(AXUIElement::application(safariPID), "AXFocusedWindow", "window");
         },
         0},
        {"focused window unknown",
         [](Scene& s) {
             s.ax->setAttribute(AXUIElement::application(safariPID), "AXFocusedWindow",
                                AXUIElement{AXUIElement::Kind::ui, safariPID, 999});
         },
         0},
        {"title fails",
         [](Scene& s) {
             s.ax->setAttributeError(s.safariWindow, "AXTitle", platform::kAXErrorCannotComplete);
         },
         0},
        {"title not a text", [](Scene& s) { s.ax->setAttribute(s.safariWindow, "AXTitle", 3.0); }, 0},
        {"no title", [](Scene& s) { s.ax->removeAttribute(s.safariWindow, "AXTitle"); }, 0},
        {"application too slow", [](Scene& s) { s.ax->setLatency(safariPID, 0.5); }, 0.01},
        {"just too slow", [](Scene& s) { s.ax->setLatency(safariPID, 0.011); }, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.shortcuts.scenarios = {web("w", "drawing"), app("a", {"com.apple.safari"})};
        c.breakIt(scene);
        EXPECT_EQ(scene.resolve(), PencilCommand::builtin(A::redo));
        EXPECT_EQ(scene.resolver.lastScenario, "a");
        EXPECT_NEAR(scene.executor.now() - 1000, c.elapsed, 1e-6);
        EXPECT_EQ(scene.resolver.focusedWindowTitle(safariPID), std::nullopt);
    }
}

TEST_F(ResolverTest, TheFirstEnabledAppScenarioListingTheApplicationWins) {
    struct Case {
        const char* name;
        std::vector<PencilScenario> scenarios;
        std::int32_t pid;
        std::optional<std::string> matched;
    };
    const Case cases[] = {
        {"first of two",
         {app("a1", {"com.example.paint"}), app("a2", {"com.example.paint"})},
         paintPID,
         "a1"},
        {"entry lower-cased", {app("a", {"x.y", "COM.EXAMPLE.PAINT"})}, paintPID, "a"},
        {"disabled skipped",
         {app("off", {"com.example.paint"}, false), app("a", {"com.example.paint"})},
         paintPID,
         "a"},
        {"other applications", {app("a", {"com.example.paintpro", "com.example"})}, paintPID, std::nullopt},
        {"web scenarios never match other applications", {web("w", "drawing")}, paintPID, std::nullopt},
        {"no bundle id", {app("a", {"com.example.paint"})}, nameless, std::nullopt},
    };
    ax->addFocusedWindow(paintPID, "Drawing");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shortcuts.scenarios = c.scenarios;
        in(c.pid);
        EXPECT_EQ(resolver.lastScenario, c.matched);
    }
    EXPECT_EQ(resolver.lastApp, "");
}

TEST_F(ResolverTest, AGestureWithoutAScenarioBindingUsesTheGlobalOne) {
    shortcuts.scenarios = {app("a", {"com.example.paint"})};  // squeeze only
    EXPECT_EQ(in(paintPID, G::squeeze), PencilCommand::builtin(A::redo));
    EXPECT_EQ(in(paintPID, G::doubleTap), PencilCommand::key(keyE, 0));
}

TEST_F(ResolverTest, BindingsBecomeCommands) {
    PencilBinding keyWithAction = PencilBinding::key(chord("KeyA"));
    keyWithAction.action = A::zoomIn;
    PencilBinding builtinWithoutAction = PencilBinding::builtin(A::undo);
    builtinWithoutAction.action.reset();
    PencilBinding alternateOfOne = PencilBinding::alternate(chord("KeyA"), chord("KeyB"));
    alternateOfOne.keys->pop_back();
    PencilBinding keyOfTwo = PencilBinding::key(chord("KeyA"));
    keyOfTwo.keys->push_back(chord("KeyB"));
    struct Case {
        const char* name;
        PencilBinding binding;
        PencilCommand command;
    };
    const Case cases[] = {
        {"builtin", PencilBinding::builtin(A::zoomOut), PencilCommand::builtin(A::zoomOut)},
        {"an action answers whatever the type", keyWithAction, PencilCommand::builtin(A::zoomIn)},
        {"plain key", PencilBinding::key(chord("KeyZ")), PencilCommand::key(keyZ, 0)},
        {"modifiers", PencilBinding::key(chord("KeyZ", {Modifier::shift, Modifier::control})),
         PencilCommand::key(keyZ, 0x60000)},
        {"meta is Command", PencilBinding::key(chord("KeyZ", {Modifier::meta, Modifier::alt})),
         PencilCommand::key(keyZ, 0x180000)},
        {"name not in the table", PencilBinding::key(chord("KeyQQ")), disabled},
        {"primary and meta", PencilBinding::key(chord("KeyZ", {Modifier::primary, Modifier::meta})),
         disabled},
        {"repeated modifier", PencilBinding::key(chord("KeyZ", {Modifier::shift, Modifier::shift})),
         disabled},
        {"alternate of one chord", alternateOfOne, disabled},
        {"key of two chords", keyOfTwo, disabled},
        {"builtin without action", builtinWithoutAction, disabled},
        {"alternate with a bad second chord", PencilBinding::alternate(chord("KeyA"), chord("Nope")),
         disabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shortcuts.squeeze = c.binding;
        resolver.second.clear();
        EXPECT_EQ(in(paintPID), c.command);
    }
}

// Alternate bindings in turn: A/B on squeeze and C/D on double tap in the painting application.
TEST_F(ResolverTest, AlternateBindingsTakeTurnsPerGestureUntilAnotherApplicationResolves) {
    PencilScenario paint = app("p", {"com.example.paint"});
    paint.squeeze = PencilBinding::alternate(chord("KeyA"), chord("KeyB"));
    paint.doubleTap = PencilBinding::alternate(chord("KeyC"), chord("KeyD"));
    shortcuts.scenarios = {paint};
    const PencilCommand a = PencilCommand::key(keyA, 0), b = PencilCommand::key(keyB, 0);
    const PencilCommand c = PencilCommand::key(keyC, 0), d = PencilCommand::key(keyD, 0);
    const PencilCommand rightClick = PencilCommand::builtin(A::rightClick);
    struct Step {
        const char* name;
        std::optional<std::int32_t> frontmost;  // none: no frontmost application
        G gesture;
        PencilCommand expected;
    };
    const Step steps[] = {
        {"first", paintPID, G::squeeze, a},
        {"second", paintPID, G::squeeze, b},
        {"double tap on its own", paintPID, G::doubleTap, c},
        {"third", paintPID, G::squeeze, a},
        {"double tap second", paintPID, G::doubleTap, d},
        {"fourth", paintPID, G::squeeze, b},
        {"a gesture elsewhere", safariPID, G::squeeze, rightClick},
        {"back: restarts", paintPID, G::squeeze, a},
        {"and double tap too", paintPID, G::doubleTap, c},
        {"this application in front", selfPID, G::squeeze, disabled},
        {"back: restarts again", paintPID, G::squeeze, a},
        {"no application in front", std::nullopt, G::squeeze, disabled},
        {"back once more", paintPID, G::squeeze, a},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        workspace->setFrontmost(step.frontmost);
        EXPECT_EQ(resolve(step.gesture), step.expected);
    }
    // Switching applications without a gesture in between keeps the turn.
    workspace->setFrontmost(safariPID);
    workspace->setFrontmost(nameless);
    EXPECT_EQ(in(paintPID), b);
}

TEST_F(ResolverTest, AnotherScenarioInTheSameApplicationRestartsTheTurn) {
    PencilScenario sketch = web("w", "drawing");
    sketch.squeeze = PencilBinding::alternate(chord("KeyA"), chord("KeyB"));
    PencilScenario safari = app("a", {"com.apple.safari"});
    safari.squeeze = sketch.squeeze;
    shortcuts.scenarios = {sketch, safari};
    const PencilCommand a = PencilCommand::key(keyA, 0), b = PencilCommand::key(keyB, 0);
    EXPECT_EQ(resolve(), a);
    ax->setAttribute(safariWindow, "AXTitle", "News");
    EXPECT_EQ(resolve(), a);  // now the app scenario
    EXPECT_EQ(resolve(), b);
    ax->setAttribute(safariWindow, "AXTitle", "Drawing");
    EXPECT_EQ(resolve(), a);
    EXPECT_EQ(resolver.lastScenario, "w");
}

TEST_F(ResolverTest, AFrontmostChangeWhileResolvingResetsAndAnswersDisabled) {
    PencilScenario sketch = web("w", "drawing");
    sketch.squeeze = PencilBinding::alternate(chord("KeyA"), chord("KeyB"));
    shortcuts.scenarios = {sketch};
    ax->setLatency(safariPID, 0.002);
    struct Case {
        const char* name;
        std::optional<std::int32_t> switchTo;
    };
    for (const Case& c : {Case{"another application", paintPID}, Case{"none", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        workspace->setFrontmost(safariPID);
        onElapse = nullptr;
        EXPECT_EQ(resolve(), PencilCommand::key(keyA, 0));
        ASSERT_EQ(resolver.second.size(), 1u);
        onElapse = [&] { workspace->setFrontmost(c.switchTo); };
        EXPECT_EQ(resolve(), disabled);
        EXPECT_EQ(resolver.lastApp, std::nullopt);
        EXPECT_EQ(resolver.lastScenario, std::nullopt);
        EXPECT_TRUE(resolver.second.empty());
    }
}

TEST_F(ResolverTest, TheDefaultFrontmostIsNeverThisApplication) {
    using R = PencilShortcutResolver;
    EXPECT_EQ(R::defaultFrontmost(*workspace, processes)->processIdentifier(), safariPID);
    workspace->setFrontmost(selfPID);
    EXPECT_EQ(R::defaultFrontmost(*workspace, processes), nullptr);
    workspace->setFrontmost(std::nullopt);
    EXPECT_EQ(R::defaultFrontmost(*workspace, processes), nullptr);
    EXPECT_EQ(resolve(), disabled);
}

}  // namespace

namespace injectortest {
namespace {

// The resolver as the shell installs it on the injector: resolved on the main thread, posted on the
// input queue, alternating per gesture.
TEST_F(InjectorTest, TheResolverAnswersTheInjectorsGestures) {
    Scene scene;
    PencilScenario paint = app("p", {"com.example.paint"});
    paint.squeeze = PencilBinding::alternate(chord("KeyA", {Modifier::primary}), chord("KeyB"));
    scene.shortcuts.scenarios = {paint};
    scene.workspace->setFrontmost(paintPID);
    useInputQueue();
    injector->setPencilResolver([&](PencilGesture g) { return scene.resolver.resolve(g, scene.shortcuts); });
    for (int i = 0; i < 2; ++i) {
        inject(sample(EventType::pencilButton, pen), {70, 80});
        executor.runUntilIdle();
    }
    std::vector<std::pair<std::uint16_t, std::uint64_t>> keys;
    for (const auto& e : posts())
        if (e.type() == CGEventType::keyDown || e.type() == CGEventType::keyUp)
            keys.emplace_back(e.creation().keyCode, e.flags());
    using K = std::pair<std::uint16_t, std::uint64_t>;
    EXPECT_EQ(keys, (std::vector<K>{{keyA, 0x100000}, {keyA, 0x100000}, {keyB, 0}, {keyB, 0}}));
}

}  // namespace
}  // namespace injectortest
}  // namespace quillcast
