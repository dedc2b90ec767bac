/*
 * Checks how typed preferences are read from and written to a UserDefaults store. Most tests put a
 * raw value in the store, call a loader and compare the result, so they fix what each loader
 * returns when the value is absent, out of range, misspelled or of the wrong kind. The save
 * functions are checked from both sides: first the stored form itself, then what the matching
 * loader makes of it. Within a test the store keeps its contents from step to step, so later
 * expectations depend on the earlier writes.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Quillcast_Mac/Input/PreferencesKey.hpp"
#include "Quillcast_Mac/Input/UnitRegion.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

namespace quillcast {
namespace {

using platform::CGRect;
using platform::PropertyList;
using platform::UserDefaults;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// GoogleTest builds a new fixture object for each test, so values stored by one test are not
// carried over in this member. The tests rely on that when they begin by reading absent keys.
class PreferencesKeyTest : public ::testing::Test {
protected:
    // Writes straight to the store without going through the save functions, which lets a test
    // plant values that those functions would not produce.
    void store(std::string_view key, PropertyList value) { defaults.set(std::string(key), std::move(value)); }
    UserDefaults defaults;
};

TEST_F(PreferencesKeyTest, NumbersClampAndNonFiniteValuesReadAsTheDefault) {
    // An empty stored value means the key is absent. Gamma and speed need separate expectations
    // because their upper limits differ: gamma is held to 0.5 to 2.0 and both speeds to 0.5 to
    // 3.0, so a stored 5.0 reads as 2.0 and 3.0. Infinity is not clamped to a limit; it gives the
    // default 1.0.
    struct Case {
        std::optional<PropertyList> stored;
        float gamma;
        double speed;
    };
    const Case cases[] = {
        {std::nullopt, 1.0f, 1.0},         {PropertyList(5.0), 2.0f, 3.0},
        {PropertyList(0.1), 0.5f, 0.5},    {PropertyList(3.5), 2.0f, 3.0},
        {PropertyList(1.25), 1.25f, 1.25}, {PropertyList(2), 2.0f, 2.0},  // an integer is a number too
        {PropertyList(nan), 1.0f, 1.0},    {PropertyList(inf), 1.0f, 1.0},
        {PropertyList(-inf), 1.0f, 1.0},   {PropertyList(true), 1.0f, 1.0},  // a Boolean is not a number
        {PropertyList("2.5"), 1.0f, 1.0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (std::string_view key : {PreferencesKey::gamma, PreferencesKey::pencilRelativePointerSpeed,
                                     PreferencesKey::fingerRelativePointerSpeed}) {
            // Clears what the previous row left behind. Otherwise a row with nothing stored would
            // pass or fail by its position in the table.
            defaults.remove(key);
            if (cases[i].stored) store(key, *cases[i].stored);
        }
        EXPECT_EQ(PreferencesKey::loadGamma(defaults), cases[i].gamma) << "case " << i;
        EXPECT_EQ(PreferencesKey::loadPencilRelativePointerSpeed(defaults), cases[i].speed) << "case " << i;
        EXPECT_EQ(PreferencesKey::loadFingerRelativePointerSpeed(defaults), cases[i].speed) << "case " << i;
    }
}

TEST_F(PreferencesKeyTest, GammaIsNarrowedToSinglePrecision) {
    // 1.1 has no exact binary form, so the double 1.1 and the float 1.1f differ. A loader that
    // returned the double unchanged would fail the comparison. The value lies inside the clamp
    // range, so only the narrowing is tested.
    store(PreferencesKey::gamma, PropertyList(1.1));
    EXPECT_EQ(PreferencesKey::loadGamma(defaults), 1.1f);
}

TEST_F(PreferencesKeyTest, BooleansReadWithTheirDefaults) {
    // With nothing stored, loadBool returns the default its caller passes, while natural scrolling
    // supplies its own default of true.
    EXPECT_FALSE(PreferencesKey::loadBool(defaults, PreferencesKey::fingerTapEnabled, false));
    EXPECT_TRUE(PreferencesKey::loadBool(defaults, PreferencesKey::drawClutchEnabled, true));
    EXPECT_TRUE(PreferencesKey::loadNaturalScrolling(defaults));

    // Each stored value is the opposite of the default used below, so a loader that ignored the
    // store would fail.
    store(PreferencesKey::drawClutchEnabled, PropertyList(false));
    store(PreferencesKey::fingerTapEnabled, PropertyList(true));
    store(PreferencesKey::naturalScrolling, PropertyList(false));
    EXPECT_FALSE(PreferencesKey::loadBool(defaults, PreferencesKey::drawClutchEnabled, true));
    EXPECT_TRUE(PreferencesKey::loadBool(defaults, PreferencesKey::fingerTapEnabled, false));
    EXPECT_FALSE(PreferencesKey::loadNaturalScrolling(defaults));

    // A value of another kind: natural scrolling stays on; other keys read as false.
    store(PreferencesKey::naturalScrolling, PropertyList("no"));
    store(PreferencesKey::automaticUpdateChecks, PropertyList("yes"));
    EXPECT_TRUE(PreferencesKey::loadNaturalScrolling(defaults));
    // The default of true passed here covers only an absent key; a string that is present gives
    // false instead.
    EXPECT_FALSE(PreferencesKey::loadBool(defaults, PreferencesKey::automaticUpdateChecks, true));
}

TEST_F(PreferencesKeyTest, RawValueKeys) {
    EXPECT_EQ(PreferencesKey::loadPencilMappingMode(defaults), PencilMappingMode::absolute);
    store(PreferencesKey::pencilMappingMode, PropertyList("relative"));
    EXPECT_EQ(PreferencesKey::loadPencilMappingMode(defaults), PencilMappingMode::relative);
    // Matching is case sensitive. The mode falls back to absolute, whereas the orientation, clutch
    // key and button action loaders below report an unknown value as nullopt.
    store(PreferencesKey::pencilMappingMode, PropertyList("Relative"));
    EXPECT_EQ(PreferencesKey::loadPencilMappingMode(defaults), PencilMappingMode::absolute);

    EXPECT_EQ(PreferencesKey::loadIPadOrientation(defaults), std::nullopt);
    store(PreferencesKey::iPadOrientation, PropertyList("Portrait"));
    EXPECT_EQ(PreferencesKey::loadIPadOrientation(defaults), std::nullopt);
    PreferencesKey::saveIPadOrientation(defaults, IPadOrientation::portrait);
    EXPECT_EQ(defaults.string(PreferencesKey::iPadOrientation), "portrait");
    EXPECT_EQ(PreferencesKey::loadIPadOrientation(defaults), IPadOrientation::portrait);
    PreferencesKey::saveIPadOrientation(defaults, IPadOrientation::landscape);
    EXPECT_EQ(defaults.string(PreferencesKey::iPadOrientation), "landscape");

    store(PreferencesKey::drawClutchKey, PropertyList("capsLock"));
    EXPECT_EQ(PreferencesKey::loadDrawClutchKey(defaults), std::nullopt);
    store(PreferencesKey::drawClutchKey, PropertyList("rightOption"));
    EXPECT_EQ(PreferencesKey::loadDrawClutchKey(defaults), DrawClutchKey::rightOption);
    // A number is not converted into a clutch key, and the valid key stored just before does not
    // linger.
    store(PreferencesKey::drawClutchKey, PropertyList(4));
    EXPECT_EQ(PreferencesKey::loadDrawClutchKey(defaults), std::nullopt);

    EXPECT_EQ(PreferencesKey::loadSqueezeAction(defaults), std::nullopt);
    PreferencesKey::saveButtonAction(defaults, PencilButtonAction::toggleEraser,
                                     PreferencesKey::squeezeAction);
    EXPECT_EQ(defaults.string(PreferencesKey::squeezeAction), "toggleEraser");
    EXPECT_EQ(PreferencesKey::loadSqueezeAction(defaults), PencilButtonAction::toggleEraser);
    // The whole name must match: toggleEraser is accepted above, but eraser alone is not.
    store(PreferencesKey::doubleTapAction, PropertyList("eraser"));
    EXPECT_EQ(PreferencesKey::loadButtonAction(defaults, PreferencesKey::doubleTapAction), std::nullopt);
}

TEST_F(PreferencesKeyTest, ActiveAreaTravelsAsJSONData) {
    EXPECT_EQ(PreferencesKey::loadActiveArea(defaults), std::nullopt);
    const ActiveArea area(CGRect(0.1, 0.2, 0.5, 0.5), unitRect, 42);
    PreferencesKey::saveActiveArea(defaults, area);
    const auto data = defaults.data(PreferencesKey::activeArea);
    // Stops the test here if nothing was saved, because the next step dereferences the optional.
    ASSERT_TRUE(data.has_value());
    // Comparing parsed values keeps the test independent of member order and spacing. A rectangle
    // is written as two pairs, origin then size, so (0.1, 0.2, 0.5, 0.5) becomes [[0.1, 0.2],
    // [0.5, 0.5]].
    EXPECT_EQ(
        platform::parseJSON(*data),
        platform::JSON::parse(R"({"iPadRegion": [[0.1, 0.2], [0.5, 0.5]], "displayRegion": [[0, 0], [1, 1]],
                                        "targetDisplayID": 42})"));
    const auto back = PreferencesKey::loadActiveArea(defaults);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->iPadRegion(), CGRect(0.1, 0.2, 0.5, 0.5));
    EXPECT_EQ(back->legacyDisplayID(), 42u);

    store(PreferencesKey::activeArea, PropertyList(bytesOf("not json")));
    EXPECT_EQ(PreferencesKey::loadActiveArea(defaults), std::nullopt);
    store(PreferencesKey::activeArea, PropertyList(R"({"targetDisplayID": 1})"));  // a string, not data
    EXPECT_EQ(PreferencesKey::loadActiveArea(defaults), std::nullopt);
}

TEST_F(PreferencesKeyTest, DisplayMappingRegionsTravelAsOneJSONObject) {
    EXPECT_EQ(PreferencesKey::loadDisplayMappingRegions(defaults), std::nullopt);
    // The two entries cover both lockAspect values: the default regions are written with true, and
    // the custom ones, built without naming it, with false.
    const DisplayMappingRegionsMap map{
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", DisplayMappingRegions::defaultForDisplay()},
        {"0F8A2B3C-1111-4222-8333-444455556666",
         DisplayMappingRegions(CGRect(0.25, 0, 0.5, 1), unitRect, DisplayMappingMode::custom)},
    };
    PreferencesKey::saveDisplayMappingRegions(defaults, map);
    EXPECT_EQ(platform::parseJSON(*defaults.data(PreferencesKey::displayMappingRegions)),
              platform::JSON::parse(R"({
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": {"iPadRegion": [[0, 0], [1, 1]], "displayRegion": [[0, 0], [1, 1]],
                                                 "mode": "matchAspect", "lockAspect": true},
        "0F8A2B3C-1111-4222-8333-444455556666": {"iPadRegion": [[0.25, 0], [0.5, 1]], "displayRegion": [[0, 0], [1, 1]],
                                                 "mode": "custom", "lockAspect": false}})"));
    EXPECT_EQ(PreferencesKey::loadDisplayMappingRegions(defaults), map);

    // Replaces the good map with one whose entry X is a string instead of an object. The loader
    // then returns no map at all, not a partial one.
    store(PreferencesKey::displayMappingRegions,
          PropertyList(
              bytesOf(R"({"E621E1F8-C36C-495A-93FC-0C247A3E6E5F": {"mode": "full"}, "X": "custom"})")));
    EXPECT_EQ(PreferencesKey::loadDisplayMappingRegions(defaults), std::nullopt);
}

}  // namespace
}  // namespace quillcast
