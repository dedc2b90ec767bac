// The check a peer's name passes before it is shown or stored, and the cleaning of a name that is kept,
// as tables of names around each rule.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared/PeerDisplayName.hpp"

namespace quillcast {
namespace {

TEST(PeerDisplayName, Validity) {
    constexpr std::size_t limit = 16;
    const struct {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", "Anna's iPad", true},
        {"leading space", " Studio", true},
        {"accents and emoji", "Ren\u00e9e \U0001F5A5", true},
        {"right-to-left letters", "\u05d0\u05d1 iPad", true},
        {"combining mark (Mn)", "Rene\u0301e", true},
        {"16 bytes", std::string(14, 'a') + "\u00e9", true},
        {"17 bytes", std::string(15, 'a') + "\u00e9", false},
        {"empty", "", false},
        {"blank", " \n \r\n\u2028\u00a0", false},
        {"ill-formed UTF-8", "Studio\xff", false},
        {"tab (Cc)", "Studio\tMac", false},
        {"trailing newline (Cc)", "Studio\n", false},
        {"delete (Cc)", "Studio\x7f", false},
        {"next line (Cc)", "Studio\u0085", false},
        {"right-to-left override", "iPad\u202e", false},
        {"left-to-right embedding", "\u202aiPad", false},
        {"pop directional formatting", "iPad\u202c", false},
        {"right-to-left isolate", "\u2067iPad\u2069", false},
        {"first strong isolate", "\u2068iPad", false},
        {"right-to-left mark", "iPad\u200f", false},
        {"Arabic letter mark", "iPad\u061c", false},
        {"zero-width joiner", "iPad13\u200d,4", false},
        {"zero-width non-joiner", "iPad13,4\u200c", false},
        {"soft hyphen (Cf)", "iP\u00adad", false},
        {"byte order mark (Cf)", "\ufeffiPad", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PeerDisplayName::isValid(c.text, limit), c.valid);
    }
}

TEST(PeerDisplayNameTest, ControlAndFormatCharactersGoAndABlankNameIsNone) {
    struct Case {
        const char* name;
        std::string given;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"plain", "Kitchen iPad", "Kitchen iPad"},
        {"accents and emoji stay", "Ana\xC3\xAF\x73 iPad \xF0\x9F\x8E\xA8",
         "Ana\xC3\xAF\x73 iPad \xF0\x9F\x8E\xA8"},
        {"right-to-left override",
         "Kitchen \xE2\x80\xAE"
         "dapi",
         "Kitchen dapi"},
        {"isolates and marks",
         "\xE2\x81\xA6"
         "A\xE2\x80\x8F"
         "B\xE2\x81\xA9",
         "AB"},
        {"zero-width characters",
         "i\xE2\x80\x8B"
         "Pad\xEF\xBB\xBF",
         "iPad"},
        {"line breaks and tabs", "Line\none\tand\rtwo", "Lineoneandtwo"},
        {"outer white space", "  iPad \xC2\xA0", "iPad"},
        {"only format characters", "\xE2\x80\x8F\xE2\x80\x8F", std::nullopt},
        {"only white space once stripped", " \xE2\x80\xAE ", std::nullopt},
        {"empty", "", std::nullopt},
        {"ill-formed UTF-8 is replaced", "i\xFFPad", "i\xEF\xBF\xBDPad"},
    };
    for (const Case& c : cases) EXPECT_EQ(PeerDisplayName::sanitized(c.given), c.shown) << c.name;
}

}  // namespace
}  // namespace quillcast
