/*
 * Checks the version type that gates features: strict parsing of text, comparison with a minimum,
 * and the current version. That one comes from an environment variable, with a fallback, and can
 * be replaced for a scope by nested overrides.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Foundation/OperatingSystemVersion.hpp"

using namespace quillcast::platform;

namespace {

TEST(OperatingSystemVersionTest, ParsesOneToThreeDecimalParts) {
    struct Case {
        const char* text;
        std::optional<OperatingSystemVersion> version;
    };
    // Parts left out become 0 and leading zeros are dropped, so "0026.00" is 26.0.0. Empty parts,
    // a fourth part, signs, blanks and letters make the whole text invalid; 9999 is accepted and
    // 10000 is not.
    const Case cases[] = {
        {"27", OperatingSystemVersion{27, 0, 0}},
        {"27.3", OperatingSystemVersion{27, 3, 0}},
        {"27.3.1", OperatingSystemVersion{27, 3, 1}},
        {"0026.00", OperatingSystemVersion{26, 0, 0}},
        {"9999.9999.9999", OperatingSystemVersion{9999, 9999, 9999}},
        {"", std::nullopt},
        {"27.", std::nullopt},
        {".3", std::nullopt},
        {"27..3", std::nullopt},
        {"27.3.1.4", std::nullopt},
        {"+27", std::nullopt},
        {"-27", std::nullopt},
        {" 27", std::nullopt},
        {"27 ", std::nullopt},
        {"27a", std::nullopt},
        {"10000", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OperatingSystemVersion::parse(c.text), c.version);
    }
}

TEST(OperatingSystemVersionTest, ComparesAgainstTheGates) {
    const OperatingSystemVersion v27_2{27, 2, 9};
    EXPECT_TRUE(v27_2.isAtLeast(27));
    // The minor number decides before the patch: 2 is below 3, and the patch of 9 does not make up
    // for it.
    EXPECT_FALSE(v27_2.isAtLeast(27, 3));
    EXPECT_TRUE((OperatingSystemVersion{27, 3, 0}).isAtLeast(27, 3));
    EXPECT_FALSE(OperatingSystemVersion::fallback.isAtLeast(27));
    EXPECT_EQ(OperatingSystemVersion::fallback, (OperatingSystemVersion{26, 0, 0}));
}

TEST(OperatingSystemVersionTest, ScopedOverridesNestAndRestoreTheSetting) {
    // The expected value follows the environment, so the test holds whether the variable is unset,
    // valid or unparsable. The key is copied into a std::string because getenv needs a terminated
    // string.
    const char* env = std::getenv(std::string(OperatingSystemVersion::environmentKey).c_str());
    const OperatingSystemVersion setting =
        env ? OperatingSystemVersion::parse(env).value_or(OperatingSystemVersion::fallback)
            : OperatingSystemVersion::fallback;
    EXPECT_EQ(OperatingSystemVersion::current(), setting);
    {
        ScopedOperatingSystemVersion outer({27, 0, 0});
        EXPECT_EQ(OperatingSystemVersion::current(), (OperatingSystemVersion{27, 0, 0}));
        {
            ScopedOperatingSystemVersion inner({27, 3, 0});
            EXPECT_EQ(OperatingSystemVersion::current(), (OperatingSystemVersion{27, 3, 0}));
        }
        // Leaving the inner scope brings back the outer override, not the setting.
        EXPECT_EQ(OperatingSystemVersion::current(), (OperatingSystemVersion{27, 0, 0}));
    }
    EXPECT_EQ(OperatingSystemVersion::current(), setting);
}

}  // namespace
