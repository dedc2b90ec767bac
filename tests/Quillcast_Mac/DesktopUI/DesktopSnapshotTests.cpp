/*
 * Pins the JSON text that the desktop snapshot and its records encode to, and how tablet models
 * turn into a mapping identifier and aspect. Snapshot tests fill a few members, encode, and then
 * compare the exact text or parse it and look at keys and counts. The expectations are literal, so
 * adding, renaming or retyping a member means changing them as well. The tablet tests cover both
 * the reading of model names and sizes and the strict decoding of the stored form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Quillcast_Mac/App/MappingTablet.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopSnapshot.hpp"
#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast {
namespace {

using Kind = UpdateChecker::State::Kind;
using platform::JSON;

// Goes through the encoded text and not straight to a JSON value, so a check sees what a reader of
// the text would get.
JSON parsed(const DesktopSnapshot& snapshot) {
    return platform::parseJSON(snapshot.encoded());
}

TEST(DesktopSnapshotTest, NoOptionalValueWritesNoKeyAndNoNull) {
    const DesktopSnapshot snapshot;
    const std::string text = snapshot.encoded();
    const JSON json = platform::parseJSON(text);

    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ(json.size(), 24u);  // 26 members, `copyright` and `loginError` absent
    for (const char* key : {"copyright", "loginError"}) EXPECT_FALSE(json.contains(key)) << key;
    EXPECT_FALSE(json["settings"].contains("display"));
    // The fixed counts catch a member that is added without its expectation, or an optional one
    // that starts to be written while empty.
    EXPECT_EQ(json["settings"].size(), 19u);
    for (const char* key : {"transport", "speed", "battery", "generation", "usbAttached", "pairing", "issue"})
        EXPECT_FALSE(json["connection"].contains(key)) << key;
    EXPECT_EQ(json["connection"].size(), 12u);
    // An update state with a version and an error message has seven keys, as in
    // RecordsAreWrittenByteForByte; without those two, five remain.
    EXPECT_EQ(json["updateState"].size(), 5u);
    EXPECT_EQ(json["capabilities"].size(), 15u);
    // Empty lists are still written, as [], unlike absent optional values.
    EXPECT_EQ(json["displays"], JSON::array());
    EXPECT_EQ(json["connection"]["devices"], JSON::array());
}

TEST(DesktopSnapshotTest, EncodingTwiceGivesIdenticalSortedText) {
    DesktopSnapshot snapshot;
    snapshot.capabilities = DesktopCapabilities::make(true, true);
    snapshot.displays.push_back({"B", "Built-in", 3024, 1964, 0, 0, true, true});
    DesktopDevice device;
    device.id = "A";
    device.transport = "usb";
    device.current = true;
    snapshot.connection.devices.push_back(device);
    const std::string first = snapshot.encoded();
    EXPECT_EQ(snapshot.encoded(), first);
    // Keys are sorted at every level: "accessibility" comes before "activationAccess" because c
    // sorts before t, and "brushLarger" before "brushSmaller" in the nested object.
    EXPECT_TRUE(first.starts_with(R"({"accessibility":false,"activationAccess":false,"appVersion":"",)"))
        << first;
    EXPECT_NE(first.find(R"("shortcuts":{"brushLarger":"]","brushSmaller":"[","redo":)"), std::string::npos);
}

TEST(DesktopSnapshotTest, LargestGenerationArrivesAsItsTwentyDigits) {
    DesktopSnapshot snapshot;
    // The generation travels as a string. As a JSON number read into a double, which is exact for
    // integers only up to 2^53, this value would be rounded to 18446744073709551616.
    snapshot.connection.generation = std::to_string(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(parsed(snapshot)["connection"]["generation"], "18446744073709551615");
}

TEST(DesktopSnapshotTest, RecordsAreWrittenByteForByte) {
    // Integer members print without a fraction and doubles keep one, so height is 2880 but y is
    // 0.0. By the same rule 1.7e12 below comes out as 1700000000000.0 and not in exponent form.
    const DesktopDisplay display{"D1", "Studio", 5120, 2880, -1728.5, 0, false, true};
    EXPECT_EQ(
        platform::encodeJSONString(display),
        R"({"builtIn":false,"height":2880,"id":"D1","name":"Studio","primary":true,"width":5120,"x":-1728.5,"y":0.0})");
    const DesktopPairing pairing{"P", "iPad", "123456", 1.7e12, false, true};
    EXPECT_EQ(
        platform::encodeJSONString(pairing),
        R"({"code":"123456","confirmed":false,"expires":1700000000000.0,"id":"P","lab":true,"name":"iPad"})");
    const DesktopUSBDevice usb{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "iPad", "connecting"};
    EXPECT_EQ(platform::encodeJSONString(usb),
              R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"iPad","state":"connecting"})");
    EXPECT_EQ(platform::encodeJSONString(
                  DesktopUpdateState::make(UpdateChecker::State::failed("No network"), "2.1", true, false)),
              R"({"automaticallyChecks":true,"availableVersion":"2.1","canCheckForUpdates":false,)"
              R"("errorMessage":"No network","installing":false,"status":"error","supported":true})");
}

TEST(DesktopSnapshotTest, CapabilitiesListTheOfferedActionsKeysAndChords) {
    const JSON json = platform::toJSONValue(DesktopCapabilities::make(false, false));
    // Arrays compare in order, so the sequence of gestures is part of the expectation. The
    // shortcuts below are an object and compare by key, whatever the order.
    EXPECT_EQ(json["gestures"], JSON({"rightClick", "middleClick", "undo", "redo", "pan", "brushLarger",
                                      "brushSmaller", "zoomIn", "zoomOut", "disabled"}));
    EXPECT_EQ(json["drawKeys"],
              JSON({"leftShift", "rightShift", "leftControl", "rightControl", "leftOption", "rightOption"}));
    EXPECT_EQ(json["shortcuts"],
              JSON::parse(R"({"undo":"\u2318Z","redo":"\u21e7\u2318Z","brushLarger":"]",)"
                          R"("brushSmaller":"[","zoomIn":"\u2318+","zoomOut":"\u2318\u2212"})"));
    EXPECT_EQ(json["mobileHotspot5GHz"], false);
    EXPECT_EQ(json["commandKey"], true);
}

TEST(DesktopSnapshotTest, UpdateStatesMapToPhaseAndStatus) {
    struct Case {
        UpdateChecker::State state;
        const char* phase;
        const char* value;
        const char* status;
        bool installing;
    };
    // Phase and status are separate views of one state. Downloading and readyToInstall share the
    // phase "progress" and differ in status, while installing reports the status "checking" and is
    // told apart by its flag. The value carries the version of an available update or the message
    // of a failure, and is otherwise empty.
    const Case cases[] = {
        {UpdateChecker::State::of(Kind::idle), "idle", "", "idle", false},
        {UpdateChecker::State::of(Kind::checking), "checking", "", "checking", false},
        {UpdateChecker::State::of(Kind::current), "current", "", "upToDate", false},
        {UpdateChecker::State::of(Kind::downloading), "progress", "", "downloading", false},
        {UpdateChecker::State::of(Kind::readyToInstall), "progress", "", "readyToInstall", false},
        {UpdateChecker::State::of(Kind::installing), "installing", "", "checking", true},
        {UpdateChecker::State::available("2.0 (40)"), "available", "2.0 (40)", "available", false},
        {UpdateChecker::State::failed("The feed is unsigned"), "failed", "The feed is unsigned", "error",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(DesktopUpdate::make(c.state), (DesktopUpdate{c.phase, c.value}));
        const DesktopUpdateState state = DesktopUpdateState::make(c.state, std::nullopt, false, true);
        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(state.installing, c.installing);
        EXPECT_TRUE(state.supported);
        EXPECT_EQ(state.errorMessage.has_value(), c.state.kind == Kind::failed);
        const std::string text = platform::encodeJSONString(state);
        EXPECT_EQ(text.find("downloadProgress"), std::string::npos) << text;
    }
}

TEST(DesktopSnapshotTest, NonFiniteNumberFailsTheEncoding) {
    DesktopSnapshot snapshot;
    snapshot.settings.gamma = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(snapshot.encoded(), platform::JSONEncodingError);
    // JSON has no form for NaN or infinity, so encoding throws. Gamma is made finite again first,
    // so that the second throw can come only from the aspect.
    snapshot.settings.gamma = 1.5f;
    snapshot.aspect = std::numeric_limits<double>::infinity();
    EXPECT_THROW(snapshot.encoded(), platform::JSONEncodingError);
}

TEST(DesktopSnapshotTest, InvalidUTF8FromTheIPadIsReplaced) {
    DesktopSnapshot snapshot;
    // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and cannot continue it, and 0xFF
    // never occurs in UTF-8. Each bad byte becomes U+FFFD, the bytes EF BF BD, and the "("
    // survives.
    snapshot.connection.usbAttached =
        DesktopUSBDevice{"T", std::string("Ann\xC3\x28s iPad\xFF"), "connecting"};
    const std::string text = snapshot.encoded();
    EXPECT_NE(text.find("\"name\":\"Ann\xEF\xBF\xBD(s iPad\xEF\xBF\xBD\""), std::string::npos) << text;
}

TEST(MappingTabletTest, ForModelKeepsIdentifiersAndTakesTheAspect) {
    constexpr double mini = 2266.0 / 1488.0;
    struct Case {
        const char* model;
        double width;
        double height;
        const char* identifier;
        double aspect;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The aspect is the longer side over the shorter, so 1194 x 834 and 834 x 1194 both give about
    // 1.43. A zero, negative or NaN side makes the size unusable, and the aspect falls back to the
    // mini's for a mini and to 4:3 otherwise. Marketing names are shortened, losing the screen
    // size and brackets, and an empty model becomes "iPad".
    const Case cases[] = {
        {"iPad13,4", 1194, 834, "iPad13,4", 1194.0 / 834.0},
        {"iPad13,4", 834, 1194, "iPad13,4", 1194.0 / 834.0},
        {"iPad13,4", 0, 0, "iPad13,4", 4.0 / 3.0},
        {"iPad13,4", nan, 834, "iPad13,4", 4.0 / 3.0},
        {"iPad13,4", -1194, 834, "iPad13,4", 4.0 / 3.0},
        {"iPad14,1", 0, 0, "iPad14,1", mini},       // iPad mini 6
        {"iPad16,1", 1133, 744, "iPad16,1", mini},  // iPad mini 7: its point size is not its panel's
        {"12.9-inch iPad Pro (M2)", 1366, 1024, "iPad Pro M2", 1366.0 / 1024.0},
        {"iPad mini (6th generation)", 0, 0, "iPad mini 6", mini},
        {"", 0, 0, "iPad", 4.0 / 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const MappingTablet tablet = MappingTablet::forModel(c.model, c.width, c.height);
        EXPECT_EQ(tablet.identifier, c.identifier);
        EXPECT_DOUBLE_EQ(tablet.aspect, c.aspect);
    }
    EXPECT_EQ(MappingTablet::miniAspect, mini);
}

TEST(MappingTabletTest, StoredFormDecodesStrictlyAndIgnoresUnknownMembers) {
    EXPECT_EQ(platform::encodeJSONString(MappingTablet{"iPad14,1", 1.5}),
              R"({"aspect":1.5,"identifier":"iPad14,1"})");
    EXPECT_EQ(platform::decodeJSON<MappingTablet>(R"({"identifier":"iPad13,4","aspect":1.43,"extra":[1]})"),
              (MappingTablet{"iPad13,4", 1.43}));
    // A whole number is accepted for the aspect.
    EXPECT_EQ(platform::decodeJSON<MappingTablet>(R"({"identifier":"iPad","aspect":2})"),
              (MappingTablet{"iPad", 2}));
    // Both members are required and no type is converted: true is not taken as 1, nor "1.5" as a
    // number, and null does not count as absent. An array or a bare number in place of the object
    // fails too.
    for (const char* bad :
         {R"({"identifier":"iPad13,4"})", R"({"aspect":1.5})", R"({"identifier":"iPad","aspect":true})",
          R"({"identifier":7,"aspect":1.5})", R"({"identifier":"iPad","aspect":"1.5"})",
          R"({"identifier":"iPad","aspect":null})", R"(["iPad",1.5])", "1.5"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(platform::decodeJSON<MappingTablet>(bad), platform::JSONDecodingError);
    }
}

}  // namespace
}  // namespace quillcast
