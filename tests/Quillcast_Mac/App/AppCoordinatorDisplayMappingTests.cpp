// The coordinator's display mapping: aspect fitting, regions remembered per display across unplugging
// and relaunches, what a recomputation publishes, persists and sends, and the overlay's fields.
#include <limits>

#include "platform/Foundation/JSONCoding.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorSettingsFixture.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

namespace quillcast::settingstest {
namespace {

using platform::CGRect;
using platform::CGSize;

// One row of the fitting table. Regions are fractions of their surface, from 0 to 1, and
// `ipadSize` is given the same way round for both orientations, so `orientation` alone turns it.
struct FitCase {
    const char* name;
    std::optional<CGSize> ipadSize;
    IPadOrientation orientation;
    CGRect displayRegion;
    CGRect expected;
};

// With r as the display region's aspect over the iPad's, r above 1 keeps the full width and gives
// a height of 1/r; r below 1 keeps the full height and gives a width of r. The rest is split
// evenly: in portrait the height is 27/64 = 0.421875 and y is (1 - 0.421875) / 2 = 0.2890625.
TEST_F(SettingsFixture, AspectFitCentresTheIPadRegionOnTheDisplayRegionsAspect) {
    auto coordinator = make();
    const auto target = coordinator->displayMapping.get().target;  // 1920 x 1080
    ASSERT_TRUE(target);
    // r = (16/9) / (4/3) = 4/3 in landscape, 64/27 in portrait.
    const std::vector<FitCase> cases{
        {"landscape", CGSize{2048, 1536}, IPadOrientation::landscape, {0, 0, 1, 1}, {0, 0.125, 1, 0.75}},
        {"portrait",
         CGSize{2048, 1536},
         IPadOrientation::portrait,
         {0, 0, 1, 1},
         {0, 0.2890625, 1, 0.421875}},
        // A display region of 4:3 on this display is (0.5 * 1920) / (1 * 1080) = 8/9 wide: r = 2/3.
        {"narrow display region",
         CGSize{2048, 1536},
         IPadOrientation::landscape,
         {0, 0, 0.5, 1},
         {1.0 / 6, 0, 2.0 / 3, 1}},
        {"an invalid display region counts as the whole display",
         CGSize{2048, 1536},
         IPadOrientation::landscape,
         {0.5, 0, 0.6, 1},
         {0, 0.125, 1, 0.75}},
    };
    // The last row's region reaches 0.5 + 0.6 = 1.1, past the display's right edge, so its result
    // equals the plain landscape one.
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fit reads the orientation from the coordinator, not from an argument, so it must be
        // set before the call.
        coordinator->currentIPadOrientation = c.orientation;
        const CGRect fit = coordinator->aspectFitIPadRegion(target, c.ipadSize, c.displayRegion);
        // Compared field by field with a tolerance, because 1/6 and 2/3 have no exact binary form.
        EXPECT_DOUBLE_EQ(fit.origin.x, c.expected.origin.x);
        EXPECT_DOUBLE_EQ(fit.origin.y, c.expected.origin.y);
        EXPECT_DOUBLE_EQ(fit.size.width, c.expected.size.width);
        EXPECT_DOUBLE_EQ(fit.size.height, c.expected.size.height);
    }
    coordinator->currentIPadOrientation = IPadOrientation::landscape;
    // Without a target there is no display aspect to fit to, so the whole iPad is used.
    EXPECT_EQ(coordinator->aspectFitIPadRegion(std::nullopt, CGSize{2048, 1536}, {0, 0, 1, 1}),
              (CGRect{0, 0, 1, 1}))
        << "no target";
}

TEST_F(SettingsFixture, AnUnusableIPadSizeFallsBackToTheDefaultAspect) {
    auto coordinator = make();
    const auto target = coordinator->displayMapping.get().target;
    // A size of aspect by 1 has exactly the default aspect, so the expected region follows the
    // constant if it changes.
    const CGRect fallback =
        coordinator->aspectFitIPadRegion(target, CGSize{AppCoordinator::defaultIPadAspect, 1}, {0, 0, 1, 1});
    // If the fallback were the whole surface, the loop below could not tell a fit to the default
    // aspect from no fit at all.
    ASSERT_NE(fallback, (CGRect{0, 0, 1, 1}));
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One bad dimension is enough to reject a size. NaN needs its own cases because every ordered
    // comparison with it is false, so a plain test for "zero or less" lets it through.
    const std::vector<std::optional<CGSize>> sizes{std::nullopt,        CGSize{0, 0},      CGSize{2048, 0},
                                                   CGSize{-2048, 1536}, CGSize{inf, 1536}, CGSize{nan, 1536},
                                                   CGSize{2048, nan},   CGSize{2048, -inf}};
    for (std::size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(coordinator->aspectFitIPadRegion(target, sizes[i], {0, 0, 1, 1}), fallback) << "case " << i;
}

// Follows the mode through locking, unlocking and choosing full. The lock can be set before an
// iPad is there; the crop is then worked out when the iPad connects and its size is known.
TEST_F(SettingsFixture, AConnectedIPadIsFittedWhenTheAspectIsLocked) {
    auto coordinator = make();
    EXPECT_EQ(coordinator->displayMapping.get().mode, DisplayMappingMode::full) << "a first launch";
    coordinator->setLockAspect(true);
    EXPECT_EQ(coordinator->activeArea().iPadRegion(), (CGRect{0, 0, 1, 1})) << "no iPad to fit yet";
    connectUSB(*coordinator, iPad(2048, 1536));
    EXPECT_EQ(coordinator->activeArea().iPadRegion(), (CGRect{0, 0.125, 1, 0.75}));
    // The input side works from its own snapshot, so the area, display bounds and iPad size must
    // all have reached it, not just the published mapping.
    EXPECT_EQ(coordinator->input()->snapshot().activeArea, coordinator->activeArea());
    EXPECT_EQ(coordinator->input()->snapshot().displayBounds, (CGRect{0, 0, 1920, 1080}));
    EXPECT_EQ(coordinator->input()->snapshot().ipadSize, (CGSize{2048, 1536}));

    coordinator->setLockAspect(false);  // a centred crop is not the whole iPad: custom
    EXPECT_EQ(coordinator->displayMapping.get().mode, DisplayMappingMode::custom);
    // Choosing full drops the crop, so the next lock starts from the whole surface and has to fit
    // it anew.
    coordinator->setAreaMode(DisplayMappingMode::full, *coordinator->displayMapping.get().target);
    EXPECT_EQ(coordinator->displayMapping.get().mode, DisplayMappingMode::full);
    coordinator->setLockAspect(true);
    EXPECT_EQ(coordinator->displayMapping.get().mode, DisplayMappingMode::matchAspect);
    EXPECT_EQ(coordinator->activeArea().iPadRegion(), (CGRect{0, 0.125, 1, 0.75}));
    coordinator->setLockAspect(false);
    coordinator->setAreaMode(DisplayMappingMode::full, *coordinator->displayMapping.get().target);
    // Setting the area that is already active must not turn full into custom.
    coordinator->setActiveArea(coordinator->activeArea());
    EXPECT_EQ(coordinator->displayMapping.get().mode, DisplayMappingMode::full);
    // `value_or(true)` makes a missing value fail as well, so this passes only if false was really
    // stored.
    EXPECT_FALSE(defaults->boolean(PreferencesKey::lockAspect).value_or(true));
}

// An empty change with the same displays and iPad gives an equal mapping: it isn't published,
// stored or sent, but the input still gets its snapshot.
TEST_F(SettingsFixture, AnIdenticalRecomputeOnlyAppliesASnapshot) {
    auto coordinator = make();
    connectUSB(*coordinator);
    // Counting starts after the connection, so writes made while connecting are left out.
    countWrites(
        {PreferencesKey::activeArea, PreferencesKey::lockAspect, PreferencesKey::displayMappingRegions});
    int published = 0;
    // Skipping the current value keeps the count at 0 until something is really published.
    auto watch = coordinator->displayMapping.subscribe([&](const auto&) { ++published; },
                                                       platform::CurrentValue::skip);
    usb->sentAreas.clear();
    // The injector's gamma is set when a snapshot is applied, so its counter shows how many were
    // applied.
    const int applied = injector->gammaSets;
    coordinator->updateDisplayMapping(AppCoordinator::MappingChange{});
    EXPECT_EQ(published, 0);
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(usb->sentAreas.empty());
    EXPECT_EQ(injector->gammaSets, applied + 1);
}

// The same region is set twice; the second call finds an equal entry, so both write counts stay at
// 1. The stored map is then read back from the defaults, not from the coordinator.
TEST_F(SettingsFixture, RegionsAreWrittenOnlyWhenTheirEntryChanges) {
    auto coordinator = make();
    connectUSB(*coordinator);
    countWrites({PreferencesKey::activeArea, PreferencesKey::displayMappingRegions});
    const ActiveDisplay target = *coordinator->displayMapping.get().target;
    coordinator->setCustomRegion(target, AppCoordinator::AreaRegion::displayRegion, {0.25, 0.25, 0.5, 0.5});
    coordinator->setCustomRegion(target, AppCoordinator::AreaRegion::displayRegion, {0.25, 0.25, 0.5, 0.5});
    EXPECT_EQ(writesOf(PreferencesKey::displayMappingRegions), 1);
    EXPECT_EQ(writesOf(PreferencesKey::activeArea), 1);
    const auto stored = PreferencesKey::loadDisplayMappingRegions(*defaults);
    ASSERT_TRUE(stored && stored->contains(uuidA));
    EXPECT_EQ(stored->at(uuidA).mode(), DisplayMappingMode::custom);
    EXPECT_EQ(stored->at(uuidA).displayRegion(), (CGRect{0.25, 0.25, 0.5, 0.5}));

    // An invalid crop is the whole surface, never stored as drawn.
    coordinator->setCustomRegion(target, AppCoordinator::AreaRegion::iPadRegion,
                                 {0.5, 0, 0.6, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(coordinator->activeArea().iPadRegion(), (CGRect{0, 0, 1, 1}));
}

// The display the user chose and the display in use are kept apart. When the chosen one goes, the
// primary display takes over with its own saved regions, while the area still carries the chosen
// UUID, which is how the return works without a second selection.
TEST_F(SettingsFixture, UnpluggingTheTargetMovesToThePrimaryAndPluggingItBackReturns) {
    const DisplayMappingRegions primaryCrop({0.1, 0.1, 0.5, 0.5}, {0, 0, 1, 1}, DisplayMappingMode::custom);
    // Saved before the coordinator is made, so it is there to be loaded at launch.
    PreferencesKey::saveDisplayMappingRegions(*defaults, {{uuidA, primaryCrop}});
    const auto both =
        std::vector{display(1, uuidA, {0, 0, 1920, 1080}), display(2, uuidB, {1920, 0, 2560, 1440})};
    displays->configure(both, 1);
    auto coordinator = make();
    connectUSB(*coordinator);
    coordinator->selectDisplay(2);
    ASSERT_EQ(coordinator->displayMapping.get().target->id, 2u);
    // Only the first display has a stored record; one without a record starts in matchAspect.
    EXPECT_EQ(coordinator->displayMapping.get().mode, DisplayMappingMode::matchAspect);
    // Both are reset here so that the checks after the unplugging see only what the refresh itself
    // did.
    usb->sentAreas.clear();
    coordinator->input()->needsFreshFingerContact = false;

    displays->configure({both[0]}, 1);
    coordinator->refreshDisplays();
    const auto& moved = coordinator->displayMapping.get();
    EXPECT_EQ(moved.target->id, 1u);
    EXPECT_EQ(moved.regions(), primaryCrop);
    EXPECT_EQ(moved.area.targetDisplayUUID(), platform::UUID::parse(uuidB)) << "remembered for its return";
    EXPECT_TRUE(coordinator->input()->needsFreshFingerContact) << "the session restarted";
    EXPECT_EQ(coordinator->input()->snapshot().displaySnapshot.displays().size(), 1u);
    EXPECT_EQ(usb->sentAreas.size(), 1u);

    displays->configure(both, 1);
    coordinator->refreshDisplays();
    EXPECT_EQ(coordinator->displayMapping.get().target->id, 2u);
    EXPECT_EQ(coordinator->displayMapping.get().mode, DisplayMappingMode::matchAspect);
}

// With no display to map to, the coordinator falls back to full but writes nothing, so the stored
// choices aren't replaced by that temporary state.
TEST_F(SettingsFixture, WithoutDisplaysTheMappingIsFullAndNothingIsPersisted) {
    auto coordinator = make();
    connectUSB(*coordinator);
    coordinator->isDrawClutchPressed = true;
    const auto generation = coordinator->drawClutchStatusGeneration;
    countWrites(
        {PreferencesKey::activeArea, PreferencesKey::lockAspect, PreferencesKey::displayMappingRegions});

    displays->configure({}, 1);
    coordinator->refreshDisplays();
    const auto& mapping = coordinator->displayMapping.get();
    EXPECT_FALSE(mapping.target);
    EXPECT_EQ(mapping.mode, DisplayMappingMode::full);
    EXPECT_EQ(mapping.regions(), DisplayMappingRegions::full());
    EXPECT_TRUE(writes.empty());
    // The refresh also ends a held draw clutch: the flag drops and the status generation moves on
    // by one.
    EXPECT_EQ(coordinator->drawClutchStatusGeneration, generation + 1);
    EXPECT_FALSE(coordinator->isDrawClutchPressed.get());
    EXPECT_EQ(coordinator->input()->snapshot().displayBounds, std::nullopt);
}

// Saved regions are keyed by UUID. A display without one is keyed by its id in
// `sessionDisplayRegions`, which lives only as long as the coordinator.
TEST_F(SettingsFixture, ADisplayWithoutUUIDKeepsItsRegionsInMemoryOnly) {
    displays->configure({display(7, nullptr, {0, 0, 1920, 1080})}, 7);
    {
        // The inner scope destroys the first coordinator before the second is made from the same
        // defaults, as in a relaunch.
        auto coordinator = make();
        const ActiveDisplay target = *coordinator->displayMapping.get().target;
        coordinator->setCustomRegion(target, AppCoordinator::AreaRegion::displayRegion, {0, 0, 0.5, 0.5});
        EXPECT_EQ(coordinator->sessionDisplayRegions.at(7).mode(), DisplayMappingMode::custom);
        EXPECT_TRUE(coordinator->savedDisplayRegions.empty());
    }
    auto relaunched = make();
    EXPECT_EQ(relaunched->displayMapping.get().mode, DisplayMappingMode::matchAspect)
        << "a new display again";
}

// The old area names its display by id 1 alone. At launch the id is matched to a listed display,
// the area gains that display's UUID, and the crop is stored as that display's custom record.
TEST_F(SettingsFixture, OlderSettingsCarryOverToTheStoredDisplay) {
    // An area from before the per-display records, with a crop and the display's id only.
    const ActiveArea old({0.2, 0.2, 0.6, 0.6}, {0, 0, 1, 1}, 1);
    PreferencesKey::saveActiveArea(*defaults, old);
    auto coordinator = make();
    EXPECT_EQ(coordinator->displayMapping.get().mode, DisplayMappingMode::custom);
    EXPECT_EQ(coordinator->activeArea().iPadRegion(), (CGRect{0.2, 0.2, 0.6, 0.6}));
    EXPECT_EQ(coordinator->activeArea().targetDisplayUUID(), platform::UUID::parse(uuidA));
    const auto stored = PreferencesKey::loadDisplayMappingRegions(*defaults);
    ASSERT_TRUE(stored && stored->contains(uuidA));
    EXPECT_EQ(stored->at(uuidA).mode(), DisplayMappingMode::custom);
    // Nothing is left waiting once the old crop has found its display.
    EXPECT_FALSE(coordinator->pendingLegacyRegions);
}

TEST_F(SettingsFixture, UndecodableStoredAreasReadAsAbsent) {
    // One value is data with a cut-off JSON array, the other a string where a map of regions
    // belongs; neither may stop the launch.
    defaults->set(std::string(PreferencesKey::activeArea), platform::PropertyList(Bytes{'[', '1'}));
    defaults->set(std::string(PreferencesKey::displayMappingRegions),
                  platform::PropertyList(std::string("x")));
    auto coordinator = make();
    EXPECT_EQ(coordinator->displayMapping.get().mode, DisplayMappingMode::full)
        << "legacy full, carried over";
    EXPECT_EQ(coordinator->activeArea().iPadRegion(), (CGRect{0, 0, 1, 1}));
    EXPECT_EQ(coordinator->displayMapping.get().target->id, 1u) << "the primary display";
    const auto stored = PreferencesKey::loadDisplayMappingRegions(*defaults);
    ASSERT_TRUE(stored) << "the undecodable map is overwritten";
    EXPECT_EQ(stored->at(uuidA), DisplayMappingRegions::full());
}

// A crop drawn by hand was made for the old orientation, so turning the iPad resets it to the
// whole surface. With the aspect locked, the crop is computed again: back in landscape, 4:3 on
// 16:9 gives a height of 0.75.
TEST_F(SettingsFixture, TurningTheIPadDropsACropUnlessTheAspectIsMatched) {
    auto coordinator = make();
    connectUSB(*coordinator);
    const ActiveDisplay target = *coordinator->displayMapping.get().target;
    coordinator->setCustomRegion(target, AppCoordinator::AreaRegion::iPadRegion, {0.1, 0.1, 0.5, 0.5});
    coordinator->setIPadOrientation(IPadOrientation::portrait);
    EXPECT_EQ(coordinator->activeArea().iPadRegion(), (CGRect{0, 0, 1, 1}));

    coordinator->setLockAspect(true);
    coordinator->setIPadOrientation(IPadOrientation::landscape);
    EXPECT_EQ(coordinator->activeArea().iPadRegion(), (CGRect{0, 0.125, 1, 0.75})) << "refitted";
}

TEST_F(SettingsFixture, EditsForADisplayThatIsNotTheTargetAreDropped) {
    auto coordinator = make();
    ActiveDisplay other = *coordinator->displayMapping.get().target;
    // Only the id differs from the real target, so the id alone must be what gets the edit
    // refused.
    other.id = 9;
    const auto before = coordinator->displayMapping.get();
    coordinator->setCustomRegion(other, AppCoordinator::AreaRegion::iPadRegion, {0.1, 0.1, 0.5, 0.5});
    coordinator->selectDisplay(9);  // not listed: recomputed with the area unchanged
    EXPECT_EQ(coordinator->displayMapping.get(), before);
    coordinator->pencilMappingMode = PencilMappingMode::relative;
    // The display passed here is the current target, so the missing snapshot is due to the
    // relative mode and not to a mismatch.
    EXPECT_EQ(coordinator->snapshotIfTargeting(*before.target), std::nullopt) << "relative mode";
}

// An empty optional means that the flag is left out of the message, which is not the same as
// sending false. A flag is sent as true only when its setting is on and the injector can post: in
// the third case both settings are on, yet both flags are left out.
TEST_F(SettingsFixture, TheOverlayLeavesOutFingerFlagsThatAreOffOrCannotPost) {
    auto coordinator = make();
    connectUSB(*coordinator);
    struct Case {
        bool tap, scroll, posts;
        std::optional<bool> expectedTap, expectedScroll;
    };
    const std::vector<Case> cases{{false, false, true, std::nullopt, std::nullopt},
                                  {true, false, true, true, std::nullopt},
                                  {true, true, false, std::nullopt, std::nullopt},
                                  {false, true, true, std::nullopt, true}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        coordinator->fingerTapEnabled = c.tap;
        coordinator->fingerScrollEnabled = c.scroll;
        injector->posts = c.posts;
        // Cleared after the settings have changed, so the size check counts just the explicit send
        // below.
        usb->sentAreas.clear();
        coordinator->sendActiveAreaOverlay();
        ASSERT_EQ(usb->sentAreas.size(), 1u) << "case " << i;
        EXPECT_EQ(usb->sentAreas[0].fingerTapEnabled, c.expectedTap) << "case " << i;
        EXPECT_EQ(usb->sentAreas[0].fingerScrollEnabled, c.expectedScroll) << "case " << i;
        EXPECT_EQ(usb->sentAreas[0].hostPlatform, "mac");
        ASSERT_TRUE(usb->sentAreas[0].hostName);
        EXPECT_FALSE(usb->sentAreas[0].hostName->ends_with(".local"));
    }
}

// The subscriber drops the last outside reference while the mapping is being published. The
// coordinator must therefore hold itself until the recompute has returned, or the rest of it would
// run on a destroyed object.
TEST_F(SettingsFixture, ASubscriberMayReleaseTheCoordinatorDuringARecompute) {
    auto coordinator = make();
    connectUSB(*coordinator);
    std::weak_ptr<AppCoordinator> weak = coordinator;
    auto watch = coordinator->displayMapping.subscribe([&](const auto&) { coordinator.reset(); },
                                                       platform::CurrentValue::skip);
    // New bounds make the mapping differ. With equal displays nothing would be published and the
    // subscriber would not run.
    displays->configure({display(1, uuidA, {0, 0, 1280, 800})}, 1);
    AppCoordinator* caller = coordinator.get();  // a caller that holds no reference of its own
    caller->refreshDisplays();
    // The hold ends with the call: nothing may keep the coordinator alive afterwards.
    EXPECT_TRUE(weak.expired());
}

// Calls the expiry callback directly, without moving the clock. The flag is cleared first, so
// finding it set shows that the session was restarted, and observers must hear of it exactly once.
TEST_F(SettingsFixture, AnExpiredGrantRestartsTheSessionForTheMappedDisplays) {
    auto coordinator = make();
    connectUSB(*coordinator);
    coordinator->input()->needsFreshFingerContact = false;
    int announced = 0;
    auto watch = coordinator->subscribeObjectWillChange([&] { ++announced; });
    coordinator->cursorAccess().onExpired();
    EXPECT_TRUE(coordinator->input()->needsFreshFingerContact);
    EXPECT_EQ(announced, 1);
}

}  // namespace
}  // namespace quillcast::settingstest
