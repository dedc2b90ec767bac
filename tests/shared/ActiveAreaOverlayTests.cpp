// ActiveAreaOverlay and its rectangle type, NormalizedRect.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/Foundation/JSONCoding.hpp"
#include "shared/ActiveAreaOverlay.hpp"

using namespace quillcast;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(NormalizedRect, IsValid) {
    struct Case {
        NormalizedRect rect;
        bool valid;
    };
    const Case cases[] = {
        {NormalizedRect::full, true},
        {{0, 0, 0, 1}, false},
        {{0, 0, 1, 0}, false},
        {{0.5, 0, 0.6, 1}, false},
        {{0.5, 0, 0.5, 1}, true},
        {{0, 0.25, 1, 0.75}, true},
        {{0, 0.25, 1, 0.76}, false},
        {{-0.1, 0, 0.5, 1}, false},
        {{0.5, 0.5, 1e-17, 0.1}, false},  // too small to move x: empty
        {{0.5, 0.5, -0.1, 0.1}, false},
        {{0.1, 0.1, 0.2, 0.2}, true},
        {{nan, 0, 1, 1}, false},
        {{0, nan, 1, 1}, false},
        {{0, 0, nan, 1}, false},
        {{0, 0, 1, nan}, false},
        {{0, 0, std::numeric_limits<double>::infinity(), 1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rect.isValid(), c.valid)
            << c.rect.x << " " << c.rect.y << " " << c.rect.width << " " << c.rect.height;
}

TEST(NormalizedRect, JSONIsAnObjectOfFourNumbers) {
    auto rect = platform::decodeJSON<NormalizedRect>(R"({"height":0.5,"width":0.25,"y":0,"x":1,"z":9})");
    EXPECT_EQ(rect, (NormalizedRect{1, 0, 0.25, 0.5}));
    EXPECT_EQ(platform::decodeJSON<NormalizedRect>(platform::encodeJSON(rect)), rect);
    for (const char* bad : {R"({"x":0,"y":0,"width":1})", R"({"x":0,"y":0,"width":1,"height":"1"})",
                            R"({"x":0,"y":0,"width":1,"height":true})", R"([[0,0],[1,1]])"})
        EXPECT_FALSE(platform::decodeJSONIfValid<NormalizedRect>(viewOf(bad))) << bad;
}

TEST(ActiveAreaOverlay, EncodingWithoutOptionalsWritesOnlyTheRegions) {
    const ActiveAreaOverlay overlay{NormalizedRect::full, {0.25, 0, 0.5, 1}, {}, {}, {}, {}};
    const auto json = platform::parseJSON(platform::encodeJSON(overlay));
    ASSERT_TRUE(json.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"displayRegion", "iPadRegion"}));
    EXPECT_EQ(json["displayRegion"]["x"], 0.25);
    EXPECT_EQ(json["displayRegion"]["width"], 0.5);
}

TEST(ActiveAreaOverlay, DecodeCases) {
    const char* regions =
        R"("iPadRegion":{"x":0,"y":0,"width":1,"height":1},"displayRegion":{"x":0.5,"y":0,"width":2,"height":1})";
    const ActiveAreaOverlay base{NormalizedRect::full, {0.5, 0, 2, 1}, {}, {}, {}, {}};
    auto json = [&](std::string_view more) {
        std::string text = "{";
        text.append(regions).append(more).push_back('}');
        return text;
    };
    struct Case {
        std::string json;
        std::optional<ActiveAreaOverlay> expected;
    };
    const Case cases[] = {
        {json(""), base},  // a display region of width 2 is not checked
        {json(R"(,"unknown":{"deep":[1]})"), base},
        {json(R"(,"fingerTapEnabled":null,"hostName":null)"), base},
        {json(
             R"(,"fingerTapEnabled":true,"fingerScrollEnabled":false,"hostName":"Studio","hostPlatform":"macOS")"),
         ActiveAreaOverlay{NormalizedRect::full, {0.5, 0, 2, 1}, true, false, "Studio", "macOS"}},
        {json(R"(,"fingerTapEnabled":1)"), std::nullopt},
        {json(R"(,"hostName":false)"), std::nullopt},
        {R"({"iPadRegion":{"x":0,"y":0,"width":1,"height":1}})", std::nullopt},
        {R"({"iPadRegion":{"x":0,"y":0,"width":1},"displayRegion":{"x":0,"y":0,"width":1,"height":1}})",
         std::nullopt},
        {R"({"iPadRegion":null,"displayRegion":{"x":0,"y":0,"width":1,"height":1}})", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(platform::decodeJSONIfValid<ActiveAreaOverlay>(viewOf(c.json)), c.expected);
    }
}

TEST(ActiveAreaOverlay, RoundTripsEveryField) {
    const ActiveAreaOverlay overlay{{0.1, 0.2, 0.3, 0.4}, {0, 0, 1, 1}, false, true, "Zoë's Mac", "macOS"};
    EXPECT_EQ(platform::decodeJSON<ActiveAreaOverlay>(platform::encodeJSON(overlay)), overlay);
}

TEST(ActiveAreaOverlay, NonFiniteRegionFailsToEncode) {
    const ActiveAreaOverlay overlay{{nan, 0, 1, 1}, NormalizedRect::full, {}, {}, {}, {}};
    EXPECT_THROW(platform::encodeJSON(overlay), platform::JSONEncodingError);
}

}  // namespace
