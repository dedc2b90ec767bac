// The coordinator's settings: how each stored value is read at start-up, which writes store and push a
// snapshot, the pencil mapping mode, the shortcuts and their legacy mirror, and the pencil test flag.
#include <cmath>
#include <functional>
#include <limits>

#include "tests/Quillcast_Mac/App/CoordinatorSettingsFixture.hpp"

namespace quillcast::settingstest {
namespace {

using platform::PropertyList;

// One stored state and what a coordinator started on it must hold. The check receives the store as
// well as the coordinator, because for some settings the point is whether loading wrote a
// corrected value back. The system version is part of the case since one setting depends on it.
struct LoadCase {
    const char* name;
    std::function<void(platform::UserDefaults&)> store;
    int osMajorVersion;
    std::function<void(const AppCoordinator&, const platform::UserDefaults&)> check;
};

TEST_F(SettingsFixture, StoredValuesReadWithTheirDefaultsClampsAndKinds) {
    auto set = [](std::string_view key, PropertyList value) {
        // The closure copies the value but holds the key only as a view, so the text behind the
        // key must outlive the loop that runs the cases, as the PreferencesKey constants do.
        return [key, value](platform::UserDefaults& d) { d.set(std::string(key), value); };
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<LoadCase> cases{
        {"a speed of 7 loads as 3 and is written back",
         set(PreferencesKey::pencilRelativePointerSpeed, PropertyList(7.0)), 26,
         [](const AppCoordinator& c, const platform::UserDefaults& d) {
             // Speeds are limited to the range 0.5 to 3, so 7 becomes 3, and the store is
             // corrected along with the property.
             EXPECT_EQ(c.pencilRelativePointerSpeed.get(), 3.0);
             EXPECT_EQ(d.number(PreferencesKey::pencilRelativePointerSpeed), 3.0);
         }},
        {"a missing speed is 1 and writes nothing", [](platform::UserDefaults&) {}, 26,
         [](const AppCoordinator& c, const platform::UserDefaults& d) {
             // Defaults are supplied while reading and are not stored. The missing keys stay
             // missing, so a later start can still tell a setting that was never chosen from one
             // that was.
             EXPECT_EQ(c.pencilRelativePointerSpeed.get(), 1.0);
             EXPECT_EQ(c.fingerRelativePointerSpeed.get(), 1.0);
             EXPECT_FALSE(d.contains(PreferencesKey::pencilRelativePointerSpeed));
             EXPECT_FALSE(d.contains(PreferencesKey::fingerRelativePointerSpeed));
             EXPECT_FALSE(d.contains(PreferencesKey::gamma));
             EXPECT_FALSE(d.contains(PreferencesKey::naturalScrolling));
             EXPECT_FALSE(d.contains(PreferencesKey::pencilMappingMode));
         }},
        {"a slow finger speed is raised to 0.5",
         set(PreferencesKey::fingerRelativePointerSpeed, PropertyList(0.1)), 26,
         [](const AppCoordinator& c, const platform::UserDefaults& d) {
             EXPECT_EQ(c.fingerRelativePointerSpeed.get(), 0.5);
             EXPECT_EQ(d.number(PreferencesKey::fingerRelativePointerSpeed), 0.5);
         }},
        {"a speed that is not finite is the default",
         set(PreferencesKey::pencilRelativePointerSpeed, PropertyList(nan)), 26,
         [](const AppCoordinator& c, const platform::UserDefaults&) {
             // NaN compares false with both limits, so a clamp alone would let it through; whether
             // the value is finite has to be decided first.
             EXPECT_EQ(c.pencilRelativePointerSpeed.get(), 1.0);
         }},
        {"gamma 5 is 2, not written back while loading", set(PreferencesKey::gamma, PropertyList(5.0)), 26,
         [](const AppCoordinator& c, const platform::UserDefaults& d) {
             // Gamma is limited for use, but unlike the speeds its stored 5 is left as it is. The
             // infinity in the next case is treated as invalid and not as very large, which is why
             // it gives the default 1 and not the limit 2.
             EXPECT_EQ(c.gamma.get(), 2.0f);
             EXPECT_EQ(d.number(PreferencesKey::gamma), 5.0);
         }},
        {"gamma infinity is 1",
         set(PreferencesKey::gamma, PropertyList(std::numeric_limits<double>::infinity())), 26,
         [](const AppCoordinator& c, const platform::UserDefaults&) { EXPECT_EQ(c.gamma.get(), 1.0f); }},
        {"natural scrolling stored as a string reads true",
         set(PreferencesKey::naturalScrolling, PropertyList(std::string("no"))), 26,
         [](const AppCoordinator& c, const platform::UserDefaults&) {
             // Only a stored Boolean counts. The text "no" is not interpreted, and the setting
             // falls back to its default, which is on.
             EXPECT_TRUE(c.naturalScrolling.get());
         }},
        {"natural scrolling off is off and stored",
         set(PreferencesKey::naturalScrolling, PropertyList(false)), 26,
         [](const AppCoordinator& c, const platform::UserDefaults& d) {
             EXPECT_FALSE(c.naturalScrolling.get());
             EXPECT_EQ(d.boolean(PreferencesKey::naturalScrolling), false);
         }},
        {"the clutch switch stored as a string is not a Boolean: off",
         set(PreferencesKey::drawClutchEnabled, PropertyList(std::string("true"))), 26,
         [](const AppCoordinator& c, const platform::UserDefaults&) {
             // The same rule with a default of off: the text "true" does not switch the clutch on.
             EXPECT_FALSE(c.drawClutchEnabled.get());
         }},
        {"finger tap stored as a number is off", set(PreferencesKey::fingerTapEnabled, PropertyList(1.0)), 26,
         [](const AppCoordinator& c, const platform::UserDefaults&) {
             // The number 1 is not taken for true either, so the kind of the stored value decides
             // before its content does.
             EXPECT_FALSE(c.fingerTapEnabled.get());
         }},
        {"an unknown clutch key reads leftShift",
         set(PreferencesKey::drawClutchKey, PropertyList(std::string("capsLock"))), 26,
         [](const AppCoordinator& c, const platform::UserDefaults&) {
             EXPECT_EQ(c.drawClutchKey.get(), DrawClutchKey::leftShift);
         }},
        {"a known clutch key", set(PreferencesKey::drawClutchKey, PropertyList(std::string("rightOption"))),
         26,
         [](const AppCoordinator& c, const platform::UserDefaults&) {
             EXPECT_EQ(c.drawClutchKey.get(), DrawClutchKey::rightOption);
         }},
        {"Portrait with a capital is landscape",
         set(PreferencesKey::iPadOrientation, PropertyList(std::string("Portrait"))), 26,
         [](const AppCoordinator& c, const platform::UserDefaults&) {
             // The stored text is compared exactly, capitals included, and anything unknown falls
             // back to landscape.
             EXPECT_EQ(c.currentIPadOrientation.get(), IPadOrientation::landscape);
         }},
        {"portrait", set(PreferencesKey::iPadOrientation, PropertyList(std::string("portrait"))), 26,
         [](const AppCoordinator& c, const platform::UserDefaults&) {
             EXPECT_EQ(c.currentIPadOrientation.get(), IPadOrientation::portrait);
         }},
        {"relative mode", set(PreferencesKey::pencilMappingMode, PropertyList(std::string("relative"))), 26,
         [](const AppCoordinator& c, const platform::UserDefaults&) {
             EXPECT_EQ(c.pencilMappingMode.get(), PencilMappingMode::relative);
         }},
        {"a mode that is not a string is absolute", set(PreferencesKey::pencilMappingMode, PropertyList(1.0)),
         26,
         [](const AppCoordinator& c, const platform::UserDefaults&) {
             EXPECT_EQ(c.pencilMappingMode.get(), PencilMappingMode::absolute);
         }},
        {"activation is off below 27 whatever is stored",
         set(PreferencesKey::pencilActivationCompatibilityEnabled, PropertyList(true)), 26,
         [](const AppCoordinator& c, const platform::UserDefaults&) {
             // Here the system version overrides the store: on 26 even a stored true reads as off.
             EXPECT_FALSE(c.pencilActivationCompatibilityEnabled.get());
         }},
        {"activation is on from 27 when missing", [](platform::UserDefaults&) {}, 27,
         [](const AppCoordinator& c, const platform::UserDefaults&) {
             EXPECT_TRUE(c.pencilActivationCompatibilityEnabled.get());
         }},
        {"activation stored off stays off on 27",
         set(PreferencesKey::pencilActivationCompatibilityEnabled, PropertyList(false)), 27,
         [](const AppCoordinator& c, const platform::UserDefaults&) {
             // From 27 on the default is on, but a stored false still wins, so the default applies
             // only when the key is missing.
             EXPECT_FALSE(c.pencilActivationCompatibilityEnabled.get());
         }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is replaced and filled before make(), because the settings are read while the
        // coordinator starts. A fresh store also keeps a value written back by one case out of the
        // next.
        defaults = std::make_shared<platform::UserDefaults>();
        c.store(*defaults);
        osMajorVersion = c.osMajorVersion;
        auto coordinator = make();
        c.check(*coordinator, *defaults);
        // What the pipeline holds is what the properties hold.
        const InputPipelineSnapshot& held = coordinator->input()->snapshot();
        EXPECT_EQ(held, coordinator->makePipelineSnapshot());
        // These limits are checked for each case, so the pipeline gets a usable speed and a finite
        // gamma even when the stored value was 7, NaN or infinity.
        EXPECT_GE(held.pencilRelativePointerSpeed, 0.5);
        EXPECT_LE(held.pencilRelativePointerSpeed, 3.0);
        EXPECT_TRUE(std::isfinite(held.gamma));
    }
}

// Each snapshot pushed to the pipeline sets the injector's gamma once, so the number of gamma sets
// serves as the number of pushes. A speed is compared with its current value before anything is
// done; gamma is stored and pushed on each assignment, even an equal one.
TEST_F(SettingsFixture, TheSameSpeedTwiceStoresOnceAndPushesOneSnapshotButGammaPushesEveryTime) {
    auto coordinator = make();
    countWrites({PreferencesKey::pencilRelativePointerSpeed, PreferencesKey::gamma});
    // Starting the coordinator may already have set the gamma, so the pushes are counted from
    // here.
    const int before = injector->gammaSets;
    coordinator->pencilRelativePointerSpeed = 2.0;
    coordinator->pencilRelativePointerSpeed = 2.0;
    EXPECT_EQ(writesOf(PreferencesKey::pencilRelativePointerSpeed), 1);
    EXPECT_EQ(injector->gammaSets, before + 1);
    EXPECT_EQ(coordinator->input()->snapshot().pencilRelativePointerSpeed, 2.0);

    coordinator->gamma = 1.5f;
    coordinator->gamma = 1.5f;
    // One push from the two speed assignments and two from the gamma assignments make three.
    EXPECT_EQ(injector->gammaSets, before + 3);
    EXPECT_EQ(writesOf(PreferencesKey::gamma), 2);
    EXPECT_EQ(defaults->number(PreferencesKey::gamma), 1.5);
}

TEST_F(SettingsFixture, FingerAndScrollSwitchesStoreOnChangeAndResendTheOverlay) {
    auto coordinator = make();
    // An active area goes to a connected device, so without the connection there would be nothing
    // to count.
    connectUSB(*coordinator);
    countWrites({PreferencesKey::fingerTapEnabled, PreferencesKey::naturalScrolling});
    // Forgets what connecting itself sent, leaving only what the switches cause.
    usb->sentAreas.clear();
    coordinator->fingerTapEnabled = true;
    // Repeats the value on purpose: it must cause neither a second write nor a second send, and
    // the counts of one below depend on that.
    coordinator->fingerTapEnabled = true;
    coordinator->naturalScrolling = false;
    EXPECT_EQ(writesOf(PreferencesKey::fingerTapEnabled), 1);
    EXPECT_EQ(writesOf(PreferencesKey::naturalScrolling), 1);
    ASSERT_EQ(usb->sentAreas.size(), 1u) << "only the finger switch changes what the iPad is told";
    EXPECT_EQ(usb->sentAreas[0].fingerTapEnabled, true);
    EXPECT_TRUE(coordinator->input()->snapshot().fingerTapEnabled);
    EXPECT_FALSE(coordinator->input()->snapshot().naturalScrolling);
}

// Switching to relative mode has to do four things at once: store the mode, tell the device to use
// its whole surface, make the pencil start afresh and hand the pipeline the new mode. The custom
// crop must survive it.
TEST_F(SettingsFixture, RelativeModeStoresRecomputesSendsFullRegionsAndResetsThePencil) {
    auto coordinator = make();
    connectUSB(*coordinator);
    const auto& display = *coordinator->displayMapping.get().target;
    // A crop is set first so that the full regions sent later can only come from relative mode and
    // not from a mapping that was full anyway.
    coordinator->setCustomRegion(display, AppCoordinator::AreaRegion::iPadRegion, {0.1, 0.1, 0.5, 0.5});
    ASSERT_EQ(coordinator->displayMapping.get().mode, DisplayMappingMode::custom);
    usb->sentAreas.clear();

    coordinator->pencilMappingMode = PencilMappingMode::absolute;  // the current value: nothing
    EXPECT_TRUE(usb->sentAreas.empty());
    // Assigning the current value does not even create the key, so the mode still counts as never
    // chosen.
    EXPECT_FALSE(defaults->contains(PreferencesKey::pencilMappingMode));

    // Both fields are set to the opposite of what the reset must leave behind, otherwise the
    // checks could pass without one.
    coordinator->input()->needsFreshPencilDown = false;
    coordinator->input()->lastInputWasFinger = false;
    coordinator->pencilMappingMode = PencilMappingMode::relative;
    EXPECT_EQ(defaults->string(PreferencesKey::pencilMappingMode), "relative");
    ASSERT_EQ(usb->sentAreas.size(), 1u) << "sent although the mapping itself did not change";
    EXPECT_EQ(usb->sentAreas[0].iPadRegion, NormalizedRect::full);
    EXPECT_EQ(usb->sentAreas[0].displayRegion, NormalizedRect::full);
    // After the switch the pencil must touch down anew before it acts. A stroke begun with
    // absolute positions would otherwise carry on under relative ones, and for the same reason the
    // open stroke is ended once on the injector.
    EXPECT_TRUE(coordinator->input()->needsFreshPencilDown);
    EXPECT_EQ(coordinator->input()->lastInputWasFinger, std::nullopt);
    EXPECT_EQ(injector->strokeEndings, 1);
    EXPECT_EQ(coordinator->input()->snapshot().pencilMappingMode, PencilMappingMode::relative);
    EXPECT_EQ(coordinator->displayMapping.get().mode, DisplayMappingMode::custom) << "the crop is kept";
}

TEST_F(SettingsFixture, ButtonActionsStoreTheirBindingAndMirrorTheLegacyKeys) {
    auto coordinator = make();
    coordinator->setSqueezeAction(PencilButtonAction::toggleEraser);
    // The eraser toggle is kept as the default key chord and not as a built-in action. Reading the
    // action back recognises that chord, which is why squeezeAction() still answers toggleEraser.
    EXPECT_EQ(coordinator->pencilShortcuts.get().squeeze, PencilBinding::defaultKeyBinding());
    EXPECT_EQ(defaults->string(PreferencesKey::squeezeAction), "toggleEraser");
    EXPECT_EQ(coordinator->squeezeAction(), PencilButtonAction::toggleEraser);

    coordinator->setDoubleTapAction(PencilButtonAction::undo);
    // Other actions, such as undo, are kept as built-in bindings, and the legacy key gets the
    // action's name.
    EXPECT_EQ(coordinator->pencilShortcuts.get().doubleTap, PencilBinding::builtin(PencilButtonAction::undo));
    EXPECT_EQ(defaults->string(PreferencesKey::doubleTapAction), "undo");
    // One step for each accepted change: the squeeze and the double tap.
    EXPECT_EQ(coordinator->pencilRevision, 2);
    EXPECT_EQ(coordinator->input()->snapshot().shortcuts, coordinator->pencilShortcuts.get());

    // A chord other than the default stands for no built-in action: the legacy key stays.
    PencilShortcuts chord = coordinator->pencilShortcuts.get();
    PencilChord keyZ;
    keyZ.code = "KeyZ";
    chord.squeeze = PencilBinding::key(keyZ);
    ASSERT_TRUE(coordinator->applyPencilShortcuts(chord));
    EXPECT_EQ(defaults->string(PreferencesKey::squeezeAction), "toggleEraser");
    // The action is derived from the binding, not from the legacy key. The two therefore differ
    // here: the key still says toggleEraser, while the chord KeyZ matches no action and reads as
    // disabled.
    EXPECT_EQ(coordinator->squeezeAction(), PencilButtonAction::disabled);
}

// Two different refusals are tried, an invalid set of shortcuts and a valid one after a failed
// load. The checks at the end cover both, so neither may publish, store or raise the revision.
TEST_F(SettingsFixture, ARefusedShortcutChangeLeavesEverythingAsItWas) {
    auto coordinator = make();
    // The one accepted change, which gives the revision 1 and the stored "undo" that have to be
    // unchanged at the end.
    coordinator->setSqueezeAction(PencilButtonAction::undo);
    const PencilShortcuts before = coordinator->pencilShortcuts.get();
    int published = 0;
    auto watch = coordinator->pencilShortcuts.subscribe([&](const PencilShortcuts&) { ++published; },
                                                        platform::CurrentValue::skip);

    PencilShortcuts invalid = before;
    invalid.squeeze = PencilBinding::builtin(PencilButtonAction::toggleEraser);  // only as the key binding
    EXPECT_FALSE(coordinator->applyPencilShortcuts(invalid));
    // Once loading has failed, even a valid change is turned down, so shortcuts that could not be
    // read are not overwritten by new ones.
    coordinator->pencilLoadFailed = true;
    PencilShortcuts valid = before;
    valid.squeeze = PencilBinding::builtin(PencilButtonAction::redo);
    EXPECT_FALSE(coordinator->applyPencilShortcuts(valid));

    EXPECT_EQ(published, 0);
    EXPECT_EQ(coordinator->pencilShortcuts.get(), before);
    EXPECT_EQ(coordinator->pencilRevision, 1);
    EXPECT_EQ(defaults->string(PreferencesKey::squeezeAction), "undo");
}

TEST_F(SettingsFixture, TheOrientationIsStoredOnlyWhenItChanges) {
    auto coordinator = make();
    countWrites({PreferencesKey::iPadOrientation});
    // Landscape is what a missing key reads as, so this assigns the value already held and must
    // not write.
    coordinator->setIPadOrientation(IPadOrientation::landscape);
    EXPECT_EQ(writesOf(PreferencesKey::iPadOrientation), 0);
    coordinator->setIPadOrientation(IPadOrientation::portrait);
    EXPECT_EQ(defaults->string(PreferencesKey::iPadOrientation), "portrait");
    EXPECT_EQ(coordinator->input()->snapshot().iPadOrientation, IPadOrientation::portrait);
}

TEST_F(SettingsFixture, APencilTestCompletedByInputIsStoredForTheNextLaunch) {
    {
        // The inner scope ends the first coordinator before the second one starts. Both use the
        // same defaults store, which is the only way the result can reach the next launch.
        auto coordinator = make();
        EXPECT_FALSE(coordinator->didCompletePencilTest.get());
        // Set by hand in place of a real pencil event. Stopping the input is the moment at which
        // the pipeline's flag is taken over and stored as a completed test.
        coordinator->input()->receivedInput = true;
        coordinator->stopInput();
        EXPECT_TRUE(coordinator->didCompletePencilTest.get());
    }
    auto next = make();
    EXPECT_TRUE(next->didCompletePencilTest.get());
    // The flag can also be taken back, and the false is written to the store just as the true was.
    next->markPencilTestDone(false);
    EXPECT_EQ(defaults->boolean(PreferencesKey::pencilTestDone), false);
}

}  // namespace
}  // namespace quillcast::settingstest
