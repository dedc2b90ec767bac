/*
 * Checks small mappings from plain input to output: raw names to settings tabs, an update state
 * and a tab to a reminder step, bundle entries to version text, and product links to URLs. Bundles
 * and translations are built in memory, with translations keyed by the English text they replace,
 * so a key has to equal that text exactly to take effect.
 */
#include <gtest/gtest.h>

#include <string>

#include "Quillcast_Mac/App/DesktopLinks.hpp"
#include "Quillcast_Mac/App/SettingsTab.hpp"
#include "shared/ProductLinks.hpp"

namespace quillcast {
namespace {

using Kind = UpdateChecker::State::Kind;
using platform::BundleInfo;
using platform::PropertyList;
using Translations = std::map<std::string, std::string, std::less<>>;

// Values keep their property list type, which lets a case supply an integer or a boolean where
// text is expected. If a key is repeated, emplace keeps the first value.
BundleInfo bundle(std::initializer_list<std::pair<const char*, PropertyList>> entries) {
    PropertyList::Dictionary dictionary;
    for (const auto& [key, value] : entries) dictionary.emplace(key, value);
    return BundleInfo(std::move(dictionary));
}

// The status tab's raw name is "connection", so "status" is refused. Matching is exact: a capital
// letter or a trailing space is enough to give no tab.
TEST(SettingsTabTest, PagesNameTabsByRawValueOnly) {
    EXPECT_EQ(settingsTabFromRaw("connection"), SettingsTab::status);
    EXPECT_EQ(settingsTabFromRaw("pencil"), SettingsTab::pencil);
    EXPECT_EQ(settingsTabFromRaw("touch"), SettingsTab::touch);
    EXPECT_EQ(settingsTabFromRaw("general"), SettingsTab::general);
    for (const char* refused : {"status", "Pencil", "mapping", "", "general "})
        EXPECT_EQ(settingsTabFromRaw(refused), std::nullopt) << refused;
    EXPECT_EQ(rawValue(SettingsTab::status), "connection");
    // The round trip also covers tabs added to the list later, which the literal checks above
    // would miss.
    for (SettingsTab tab : allSettingsTabs) EXPECT_EQ(settingsTabFromRaw(rawValue(tab)), tab);
}

// An available update leads to a check when the general tab is showing; from another tab the step
// is to show that pane.
TEST(SettingsTabTest, ReminderActsOnlyOnAnAvailableUpdate) {
    const auto available = UpdateChecker::State::available("2.0");
    EXPECT_EQ(updateReminderStep(available, SettingsTab::general), UpdateReminderStep::checkForUpdates);
    for (SettingsTab tab : {SettingsTab::status, SettingsTab::pencil, SettingsTab::touch})
        EXPECT_EQ(updateReminderStep(available, tab), UpdateReminderStep::showGeneralPane);
    // These kinds are listed by hand, so a newly added one has to be entered here to be covered.
    for (Kind kind : {Kind::idle, Kind::checking, Kind::current, Kind::downloading, Kind::readyToInstall,
                      Kind::installing, Kind::failed})
        for (SettingsTab tab : allSettingsTabs)
            EXPECT_EQ(updateReminderStep({kind, "x"}, tab), UpdateReminderStep::none)
                << static_cast<int>(kind);
}

TEST(DesktopLinksTest, VersionTextsComeFromTheBundleOrAreUnknown) {
    const BundleInfo full = bundle(
        {{"CFBundleShortVersionString", PropertyList("1.4.2")}, {"CFBundleVersion", PropertyList("57")}});
    EXPECT_EQ(appVersionString(full), "1.4.2");
    EXPECT_EQ(appBuildString(full), "57");
    EXPECT_EQ(appVersionDisplayText(full), "Version 1.4.2 (57)");

    // Each placeholder falls back separately: a missing build leaves the version readable.
    const BundleInfo noBuild = bundle({{"CFBundleShortVersionString", PropertyList("1.4.2")}});
    EXPECT_EQ(appBuildString(noBuild), "?");
    EXPECT_EQ(appVersionDisplayText(noBuild), "Version 1.4.2 (?)");

    // An entry of the wrong type counts as missing; the integer 3 isn't turned into "3".
    const BundleInfo wrongKinds = bundle({{"CFBundleShortVersionString", PropertyList(std::int64_t{3})},
                                          {"CFBundleVersion", PropertyList(true)}});
    EXPECT_EQ(appVersionDisplayText(wrongKinds), "Version ? (?)");
}

TEST(DesktopLinksTest, VersionsAreSubstitutedAsDataIntoTheTranslatedLine) {
    // Inserted text isn't scanned again, so the build's "%%" keeps both signs. In a template, as
    // in the reordered one below, "%%" becomes a single sign.
    const BundleInfo odd = bundle(
        {{"CFBundleShortVersionString", PropertyList("%@%n%s")}, {"CFBundleVersion", PropertyList("%%")}});
    EXPECT_EQ(appVersionDisplayText(odd), "Version %@%n%s (%%)");

    const BundleInfo info =
        bundle({{"CFBundleShortVersionString", PropertyList("2.0")}, {"CFBundleVersion", PropertyList("9")}});
    const LocalizedStrings japanese(Translations{{"Version %@ (%@)", "バージョン %1$@（ビルド %2$@）"}});
    EXPECT_EQ(appVersionDisplayText(info, japanese), "バージョン 2.0（ビルド 9）");
    // Positions select the values, not their order in the line: %2$@ is the build, 9, though it
    // comes first.
    const LocalizedStrings reordered(Translations{{"Version %@ (%@)", "(%2$@) %1$@ 100%%"}});
    EXPECT_EQ(appVersionDisplayText(info, reordered), "(9) 2.0 100%");
}

TEST(DesktopLinksTest, SupportMailGoesToTheSupportAddressWithAnEncodedSubject) {
    std::string expected = "mailto:";
    expected.append(ProductLinks::supportEmail());
    expected.append("?subject=Quillcast%20Support");
    EXPECT_EQ(supportMailURL().absoluteString(), expected);
    EXPECT_EQ(supportMailURL().scheme(), "mailto");

    // A bare ampersand would end the subject field, so it has to become %26. The question mark
    // becomes %3F and spaces %20, while the hyphen stays.
    const LocalizedStrings german(Translations{{"Quillcast Support", "Quillcast-Hilfe & Kontakt?"}});
    std::string translated = "mailto:";
    translated.append(ProductLinks::supportEmail());
    translated.append("?subject=Quillcast-Hilfe%20%26%20Kontakt%3F");
    EXPECT_EQ(supportMailURL(german).absoluteString(), translated);
}

TEST(DesktopLinksTest, ReleasesPageIsTheBuildSettingMadeOnce) {
    EXPECT_EQ(releasesPageURL().absoluteString(), QUILLCAST_RELEASES_URL);
    EXPECT_EQ(releasesPageURL().scheme(), "https");
    // Compares addresses, not contents: both calls have to return a reference to the same object.
    EXPECT_EQ(&releasesPageURL(), &releasesPageURL());
}

}  // namespace
}  // namespace quillcast
