// The check a peer's name passes before it is shown or stored, as a table of names around each rule.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillcast
