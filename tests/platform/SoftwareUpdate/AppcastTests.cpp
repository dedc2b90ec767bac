/*
 * Runs Appcast::parse on feed text and checks both the items it returns and the errors it throws.
 * Most feeds start as FeedEntry values that feedXML turns into XML, with single fields changed so
 * that a failure points at one rule; a few are written out by hand. Structure, number ranges and
 * size limits are covered here. No signature is checked, so a parsed item is expected to carry an
 * unknown validation status.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/SoftwareUpdate/Appcast.hpp"
#include "platform/SoftwareUpdate/SoftwareUpdateError.hpp"
#include "tests/support/UpdateFeedSupport.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using quillcast::testing::FeedEntry;
using quillcast::testing::feedXML;

namespace {

TEST(Appcast, ReadsEveryField) {
    FeedEntry full;
    full.signature = std::string(88, 'A');
    full.extra = "<qc:os>macos</qc:os><qc:installationType>package</qc:installationType>";
    // This is 2^64 - 1, the largest length that fits. The refusal cases below use the next number
    // up, so the two tests pin the limit from both sides.
    full.length = "18446744073709551615";
    FeedEntry delta;
    delta.version = "121";
    delta.shortVersion = "1.4.1";
    delta.enclosureExtra = " qc:deltaFrom=\"120\"";
    // The unknown element must be skipped without failing the parse. No installation type is given
    // either, so this item has to fall back to "application".
    delta.extra = "<qc:os>windows</qc:os><unknown>kept out</unknown>";
    const Appcast feed = Appcast::parse(viewOf(feedXML({full, delta})));
    ASSERT_EQ(feed.items.size(), 2u);
    const AppcastItem& a = feed.items[0];
    EXPECT_EQ(a.versionString, "120");
    EXPECT_EQ(a.displayVersionString, "1.4.0");
    EXPECT_EQ(a.osString, "macos");
    EXPECT_EQ(a.installationType, "package");
    EXPECT_EQ(a.contentLength, UINT64_MAX);
    EXPECT_EQ(a.fileURL, full.url);
    EXPECT_EQ(a.edSignature, full.signature);
    EXPECT_FALSE(a.isDeltaUpdate);
    EXPECT_EQ(a.signingValidationStatus, AppcastItem::SigningValidationStatus::unknown);
    const AppcastItem& b = feed.items[1];
    EXPECT_TRUE(b.isDeltaUpdate);
    EXPECT_FALSE(b.isMacOsUpdate());
    EXPECT_EQ(b.installationType, "application");
    EXPECT_EQ(b.edSignature, std::nullopt);
}

TEST(Appcast, AnEmptyChannelHasNoItems) {
    EXPECT_TRUE(Appcast::parse(viewOf(feedXML({}))).items.empty());
}

TEST(Appcast, RefusesMalformedFeeds) {
    // Starts from a default entry and applies one change, so the refusal can only come from the
    // thing the case is named after.
    const auto entry = [](const std::function<void(FeedEntry&)>& change) {
        FeedEntry e;
        change(e);
        return feedXML({e});
    };
    // Half of a valid feed is used for the "cut short" case, where elements are left unclosed.
    const std::string good = feedXML({FeedEntry{}});
    const struct {
        const char* name;
        std::string xml;
    } cases[] = {
        {"empty", ""},
        {"not XML", "version=120"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"no channel", "<rss version=\"2.0\"></rss>"},
        {"other root", "<feed><channel/></feed>"},
        {"no build", entry([](FeedEntry& e) { e.version = ""; })},
        {"no display version", entry([](FeedEntry& e) { e.shortVersion = ""; })},
        {"no url", entry([](FeedEntry& e) { e.url = ""; })},
        {"no length", entry([](FeedEntry& e) { e.length = ""; })},
        {"signed length", entry([](FeedEntry& e) { e.length = "+4"; })},
        {"negative length", entry([](FeedEntry& e) { e.length = "-4"; })},
        {"length with space", entry([](FeedEntry& e) { e.length = " 4"; })},
        {"length above 64 bits", entry([](FeedEntry& e) { e.length = "18446744073709551616"; })},
        {"oversized field",
         entry([](FeedEntry& e) { e.shortVersion = std::string(Appcast::maxFieldBytes + 1, '1'); })},
        {"empty os", entry([](FeedEntry& e) { e.extra = "<qc:os></qc:os>"; })},
        {"no enclosure",
         "<rss><channel><item><qc:version>1</qc:version><qc:shortVersionString>1.0.0"
         "</qc:shortVersionString></item></channel></rss>"},
        {"entity bomb",
         "<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><rss><channel><item>"
         "<qc:version>&b;</qc:version></item></channel></rss>"},
    };
    for (const auto& c : cases) {
        try {
            Appcast::parse(viewOf(c.xml));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SoftwareUpdateError& e) {
            // Checking the code takes a catch block rather than EXPECT_THROW. An exception of
            // another type is not caught here and fails the test at once, leaving the later cases
            // unrun.
            EXPECT_EQ(e.code(), SoftwareUpdateError::Code::feedMalformed) << c.name;
        }
    }
}

TEST(Appcast, RefusesFeedsBeyondItsLimits) {
    // One item over the limit must throw, while exactly maxItems must parse in full.
    const std::vector<FeedEntry> tooMany(Appcast::maxItems + 1);
    const std::vector<FeedEntry> most(Appcast::maxItems);
    EXPECT_EQ(Appcast::parse(viewOf(feedXML(most))).items.size(), Appcast::maxItems);
    EXPECT_THROW(Appcast::parse(viewOf(feedXML(tooMany))), SoftwareUpdateError);
    std::string padded = feedXML({});
    // The spaces go between two tags, where XML allows them, so the feed stays well formed. Its
    // size is now maxFeedBytes plus the original text, and only that can be refused.
    padded.insert(padded.find("<channel>"), std::string(Appcast::maxFeedBytes, ' '));
    EXPECT_THROW(Appcast::parse(viewOf(padded)), SoftwareUpdateError);
}

}  // namespace
