/*
 * Reads UTF-8 text by scalar, by grapheme cluster and as a whole, with ICU supplying the character
 * data. Scalar work goes through decodeAt(), which turns an ill-formed sequence into U+FFFD and
 * still moves forward, so those functions accept any bytes. Cluster work shares one break iterator
 * per thread. Case mapping and normalization first repair the text through withWellFormed(), then
 * collect ICU's output in a StringSink. ICU failures there are treated as broken preconditions,
 * not reported to the caller.
 */
#include "platform/Foundation/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <climits>
#include <memory>

#include "platform/Precondition.hpp"

namespace quillcast::platform::Text {

namespace {

const std::uint8_t* bytesOf(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// ICU measures texts in int32_t.
std::int32_t icuLength(std::string_view text) {
    // ICU would see a larger size as a wrong or negative length once narrowed, so the limit is
    // checked before the cast.
    QC_PRECONDITION(text.size() <= static_cast<std::size_t>(INT32_MAX), "text longer than 2 GiB");
    return static_cast<std::int32_t>(text.size());
}

// Decodes the scalar at `position`; c < 0 for an ill-formed sequence (then `length` covers its maximal
// subpart). Sequences are at most 4 bytes, so the window passed to ICU never needs to exceed int32_t.
DecodedScalar decodeAt(std::string_view text, std::size_t position) {
    // `position` must lie below the text's size, since U8_NEXT reads a byte before it checks
    // anything. It then moves `i` by at least 1, which is what lets the callers' loops end. For E2
    // 82 followed by "a", `i` stops at 2 and the result is U+FFFD with length 2, leaving "a" for
    // the next call.
    auto window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - position, INT32_MAX));
    const std::uint8_t* start = bytesOf(text) + position;
    std::int32_t i = 0;
    UChar32 c;
    U8_NEXT(start, i, window, c);
    bool wellFormed = c >= 0;
    return {wellFormed ? static_cast<char32_t>(c) : replacementCharacter, position, static_cast<std::size_t>(i),
            wellFormed};
}

// Runs `body` on a text known to be well-formed: the argument itself, or its repaired copy.
template <class Body>
auto withWellFormed(std::string_view text, Body&& body) {
    // `body` must return something that owns its data, because a view into `repaired` would dangle
    // on return. It should also measure the text it is given, not the original: a repair can turn
    // 1 byte into 3.
    if (isValidUTF8(text)) return body(text);
    std::string repaired = replacingInvalidUTF8(text);
    return body(std::string_view(repaired));
}

// A character break iterator per thread: creating one loads rules, cloning is not free either.
icu::BreakIterator& characterBreaks() {
    // Callers on one thread share this iterator, so its text is whatever was set last.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        QC_PRECONDITION(U_SUCCESS(status) && made, "ICU character break iterator unavailable");
        return made;
    }();
    return *iterator;
}

// Calls `visit(startOffset)` for the first byte of every extended grapheme cluster.
template <class Visit>
void forEachCharacterStart(std::string_view text, Visit&& visit) {
    // `visit` returns false to stop early. It must not start another walk on the same thread, as
    // that would point the shared iterator at a different text.
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    QC_PRECONDITION(U_SUCCESS(status), "ICU cannot open UTF-8 text");
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(ut, status);
    QC_PRECONDITION(U_SUCCESS(status), "ICU cannot iterate text");
    // Offsets are bytes of the UTF-8 text, because the iterator reads it through a UText. An empty
    // text gives DONE at once, so `visit` is not called.
    for (std::int32_t start = breaks.first(), end = breaks.next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks.next()) {
        if (!visit(static_cast<std::size_t>(start))) break;
    }
    // Detach the iterator from the UText before closing it.
    breaks.setText(icu::UnicodeString());
    utext_close(ut);
}

// ICU may deliver its output in several pieces, which are appended in order. The target string is
// held by reference and must outlive the sink.
class StringSink : public icu::ByteSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    void Append(const char* bytes, std::int32_t n) override { out_.append(bytes, static_cast<std::size_t>(n)); }

private:
    std::string& out_;
};

}  // namespace

std::optional<DecodedScalar> ScalarReader::next() {
    if (position_ >= text_.size()) return std::nullopt;
    DecodedScalar scalar = decodeAt(text_, position_);
    // For ill-formed input the length covers the bad bytes, so one call reports them as a single
    // U+FFFD and the next starts after them.
    position_ += scalar.length;
    return scalar;
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<std::uint8_t>(text[i]);
        if (c < 0x80) {  // ASCII runs are the common case
            ++i;
            continue;
        }
        // Being strict, the decoder also rejects overlong forms and encoded surrogates.
        DecodedScalar scalar = decodeAt(text, i);
        if (!scalar.wellFormed) return false;
        i += scalar.length;
    }
    return true;
}

std::string replacingInvalidUTF8(std::string_view text) {
    if (isValidUTF8(text)) return std::string(text);
    std::string out;
    // A replacement takes 3 bytes and may stand for only 1, so the result can outgrow the input.
    // The 8 spare bytes cover four such cases before the string has to grow.
    out.reserve(text.size() + 8);
    ScalarReader reader(text);
    while (auto scalar = reader.next()) {
        // Tests the flag and not the value, since a U+FFFD properly encoded in the input is
        // well-formed and is copied as it is.
        if (scalar->wellFormed) {
            out.append(text.substr(scalar->offset, scalar->length));
        } else {
            appendUTF8(out, replacementCharacter);
        }
    }
    return out;
}

void appendUTF8(std::string& out, char32_t scalar) {
    // U8_APPEND_UNSAFE checks nothing, so surrogates and values past the Unicode range must be
    // stopped here. U+20AC, for example, is written as E2 82 AC with `n` at 3.
    QC_PRECONDITION(scalar <= 0x10FFFF && (scalar < 0xD800 || scalar > 0xDFFF), "not a Unicode scalar");
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buffer, n, scalar);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

std::u32string scalars(std::string_view text) {
    std::u32string out;
    ScalarReader reader(text);
    while (auto scalar = reader.next()) out.push_back(scalar->value);
    return out;
}

GeneralCategory generalCategory(char32_t scalar) {
    switch (static_cast<UCharCategory>(u_charType(static_cast<UChar32>(scalar)))) {
        case U_UPPERCASE_LETTER: return GeneralCategory::uppercaseLetter;
        case U_LOWERCASE_LETTER: return GeneralCategory::lowercaseLetter;
        case U_TITLECASE_LETTER: return GeneralCategory::titlecaseLetter;
        case U_MODIFIER_LETTER: return GeneralCategory::modifierLetter;
        case U_OTHER_LETTER: return GeneralCategory::otherLetter;
        case U_NON_SPACING_MARK: return GeneralCategory::nonspacingMark;
        case U_COMBINING_SPACING_MARK: return GeneralCategory::spacingMark;
        case U_ENCLOSING_MARK: return GeneralCategory::enclosingMark;
        case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::decimalNumber;
        case U_LETTER_NUMBER: return GeneralCategory::letterNumber;
        case U_OTHER_NUMBER: return GeneralCategory::otherNumber;
        case U_CONNECTOR_PUNCTUATION: return GeneralCategory::connectorPunctuation;
        case U_DASH_PUNCTUATION: return GeneralCategory::dashPunctuation;
        case U_START_PUNCTUATION: return GeneralCategory::openPunctuation;
        case U_END_PUNCTUATION: return GeneralCategory::closePunctuation;
        case U_INITIAL_PUNCTUATION: return GeneralCategory::initialPunctuation;
        case U_FINAL_PUNCTUATION: return GeneralCategory::finalPunctuation;
        case U_OTHER_PUNCTUATION: return GeneralCategory::otherPunctuation;
        case U_MATH_SYMBOL: return GeneralCategory::mathSymbol;
        case U_CURRENCY_SYMBOL: return GeneralCategory::currencySymbol;
        case U_MODIFIER_SYMBOL: return GeneralCategory::modifierSymbol;
        case U_OTHER_SYMBOL: return GeneralCategory::otherSymbol;
        case U_SPACE_SEPARATOR: return GeneralCategory::spaceSeparator;
        case U_LINE_SEPARATOR: return GeneralCategory::lineSeparator;
        case U_PARAGRAPH_SEPARATOR: return GeneralCategory::paragraphSeparator;
        case U_CONTROL_CHAR: return GeneralCategory::control;
        case U_FORMAT_CHAR: return GeneralCategory::format;
        case U_SURROGATE: return GeneralCategory::surrogate;
        case U_PRIVATE_USE_CHAR: return GeneralCategory::privateUse;
        default: return GeneralCategory::unassigned;
    }
}

bool isWhitespaceOrNewline(char32_t scalar) {
    // Tab to carriage return and U+0085 have the category control, so the switch below would miss
    // them. U+00A0 is a space separator and counts as blank; U+200B is a format character and does
    // not.
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    switch (generalCategory(scalar)) {
        case GeneralCategory::spaceSeparator:
        case GeneralCategory::lineSeparator:
        case GeneralCategory::paragraphSeparator: return true;
        default: return false;
    }
}

bool isControlOrFormat(char32_t scalar) {
    GeneralCategory category = generalCategory(scalar);
    // Tab and newline count as control, and the zero-width joiner inside many emoji counts as
    // format.
    return category == GeneralCategory::control || category == GeneralCategory::format;
}

bool containsControlOrFormat(std::string_view text) {
    ScalarReader reader(text);
    while (auto scalar = reader.next()) {
        // Ill-formed bytes arrive as U+FFFD, a symbol, so they do not make the answer true.
        if (isControlOrFormat(scalar->value)) return true;
    }
    return false;
}

bool isNumber(char32_t scalar) {
    // Goes by numeric type, not by category, so "½" and the ideograph "五" count as well as digits.
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool allCharactersAreNumbers(std::string_view text) {
    if (text.empty()) return false;
    // Called only for its size check: the break iterator reports offsets as int32_t.
    icuLength(text);
    bool all = true;
    forEachCharacterStart(text, [&](std::size_t start) {
        // Only the first scalar of a cluster is tested, so a digit with a combining mark still
        // counts. The first failure ends the walk and leaves `all` false.
        all = isNumber(decodeAt(text, start).value);
        return all;
    });
    return all;
}

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        DecodedScalar scalar = decodeAt(text, begin);
        if (!isWhitespaceOrNewline(scalar.value)) break;
        begin += scalar.length;
    }
    // Walk forward from `begin`, remembering where the last non-blank scalar ended: decoding backwards
    // through ill-formed bytes could split sequences differently from the forward reading.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        DecodedScalar scalar = decodeAt(text, i);
        i += scalar.length;
        if (!isWhitespaceOrNewline(scalar.value)) end = i;
    }
    // With "  a b " `begin` is 2 and `end` is 5, giving "a b". A blank text leaves both at its
    // size and gives an empty view. The result points into the caller's text and lives no longer
    // than it.
    return text.substr(begin, end - begin);
}

std::size_t graphemeCount(std::string_view text) {
    icuLength(text);
    std::size_t count = 0;
    forEachCharacterStart(text, [&](std::size_t) {
        // "e" followed by U+0301 counts as 1, and so does a carriage return with its line feed.
        ++count;
        return true;
    });
    return count;
}

std::string caseFolded(std::string_view text) {
    return withWellFormed(text, [](std::string_view wellFormed) {
        std::string out;
        StringSink sink(out);
        UErrorCode status = U_ZERO_ERROR;
        // Full folding can change the length: "Straße" becomes "strasse". Use the result for
        // comparing, not for display.
        icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, icu::StringPiece(wellFormed.data(), icuLength(wellFormed)), sink,
                               nullptr, status);
        QC_PRECONDITION(U_SUCCESS(status), "ICU case folding failed");
        return out;
    });
}

std::string lowercased(std::string_view text) {
    return withWellFormed(text, [](std::string_view wellFormed) {
        std::string out;
        StringSink sink(out);
        UErrorCode status = U_ZERO_ERROR;
        // Unlike folding, this keeps "ß", so two spellings that match when folded may still differ
        // here.
        icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(wellFormed.data(), icuLength(wellFormed)), sink, nullptr,
                                  status);
        QC_PRECONDITION(U_SUCCESS(status), "ICU lower-casing failed");
        return out;
    });
}

std::string nfc(std::string_view text) {
    return withWellFormed(text, [](std::string_view wellFormed) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
        QC_PRECONDITION(U_SUCCESS(status), "ICU NFC data unavailable");
        icu::StringPiece piece(wellFormed.data(), icuLength(wellFormed));
        // Text that is already normalized is copied without being rebuilt.
        if (normalizer->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(wellFormed);
        // ICU functions return at once when handed a failed status, so an error from the quick
        // check must not reach normalizeUTF8().
        status = U_ZERO_ERROR;
        std::string out;
        StringSink sink(out);
        normalizer->normalizeUTF8(0, piece, sink, nullptr, status);
        QC_PRECONDITION(U_SUCCESS(status), "ICU normalization failed");
        return out;
    });
}

// Equal bytes skip normalization. Otherwise U+00E9 matches "e" with U+0301, and since nfc()
// repairs its input, the lone bytes FF and FE also compare equal, both being U+FFFD by then.
bool canonicallyEquivalent(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

}  // namespace quillcast::platform::Text
