#include <gtest/gtest.h>

#include "shared/ProductLinks.hpp"

using namespace quillcast;

namespace {

TEST(ProductLinks, DeriveFromTheBuildSettings) {
    EXPECT_EQ(ProductLinks::website(), QUILLCAST_WEBSITE_URL);
    EXPECT_EQ(ProductLinks::supportEmail(), QUILLCAST_SUPPORT_EMAIL);
    EXPECT_EQ(ProductLinks::supportMailURL(), std::string("mailto:") + QUILLCAST_SUPPORT_EMAIL);
    // The build's privacy setting is the site with "privacy" appended; the link is derived that way.
    EXPECT_EQ(ProductLinks::privacyPolicy(), QUILLCAST_PRIVACY_URL);
    EXPECT_EQ(ProductLinks::privacyPolicy(), ProductLinks::website() + "/privacy");
    EXPECT_EQ("https://" + ProductLinks::websiteLabel(), ProductLinks::website());
}

TEST(ProductLinks, PlaceholderValues) {
    if (std::string_view(QUILLCAST_WEBSITE_URL) != "https://quillcast.example") GTEST_SKIP();
    EXPECT_EQ(ProductLinks::websiteLabel(), "quillcast.example");
    EXPECT_EQ(ProductLinks::privacyPolicy(), "https://quillcast.example/privacy");
    EXPECT_EQ(ProductLinks::supportMailURL(), "mailto:support@quillcast.example");
}

}  // namespace
