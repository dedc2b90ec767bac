#include "platform/Foundation/TextCollation.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Foundation/Text.hpp"

namespace quillcast::platform::Text {

namespace {

// Collators are costly to open; each thread keeps one for the locale it used last.
struct CachedCollator {
    std::string localeID;
    std::unique_ptr<icu::Collator> collator;
};

icu::Collator* collatorFor(const char* localeID) {
    thread_local CachedCollator cache;
    if (cache.collator && cache.localeID == localeID) return cache.collator.get();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(localeID), status));
    if (U_FAILURE(status) || !collator) return nullptr;
    collator->setStrength(icu::Collator::SECONDARY);  // case differences are tertiary: ignored
    cache = CachedCollator{localeID, std::move(collator)};
    return cache.collator.get();
}

std::weak_ordering fromCollation(UCollationResult result) {
    if (result == UCOL_LESS) return std::weak_ordering::less;
    if (result == UCOL_GREATER) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

}  // namespace

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    // ICU reads a C or POSIX environment as "en_US_POSIX", whose collation is ASCII order ("B" before
    // "a"); such an environment names no language, so it gets the root collation instead.
    const char* localeID = icu::Locale::getDefault().getName();
    if (std::string_view(localeID) == "en_US_POSIX") localeID = "";
    return localizedCaseInsensitiveCompare(a, b, localeID);
}

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b,
                                                   const char* localeID) {
    icu::Collator* collator = collatorFor(localeID);
    bool fits = a.size() <= INT32_MAX && b.size() <= INT32_MAX;
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = UCOL_EQUAL;
    if (collator && fits)
        result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                       icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (!collator || !fits || U_FAILURE(status)) {
        // No collator (no locale data at all) or a failed comparison: case-folded code point order.
        std::string fa = caseFolded(a), fb = caseFolded(b);
        return fa <=> fb;
    }
    return fromCollation(result);
}

}  // namespace quillcast::platform::Text
