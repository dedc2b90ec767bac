// Ordering texts for people: a localized, case-insensitive comparison over ICU's collator ("ipad" and
// "iPad" are equal; accents still count). The current locale is ICU's default (from LANG and the like;
// a C or POSIX environment uses the root collation); a locale identifier such as "sv_SE" may be given
// instead. Ill-formed UTF-8 compares as U+FFFD.
// Thread-safe.
#pragma once

#include <compare>
#include <string_view>

namespace quillcast::platform::Text {

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b,
                                                   const char* localeID);

}  // namespace quillcast::platform::Text
