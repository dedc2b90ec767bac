// Unicode text rules, over ICU. Texts are UTF-8 in std::string / std::string_view; equality of texts is
// byte equality. Every function accepts ill-formed UTF-8 and reads each ill-formed sequence (each
// maximal subpart, as the Unicode standard recommends) as one U+FFFD, so outside bytes never throw.
// Texts longer than 2 GiB are a caller fault. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillcast::platform::Text {

inline constexpr char32_t replacementCharacter = 0xFFFD;

// --- UTF-8 ------------------------------------------------------------------------------------------

// True when the bytes are well-formed UTF-8: no surrogates (ED A0..BF ..), no overlong forms, nothing
// above U+10FFFF, no truncated sequence.
bool isValidUTF8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD; well-formed text comes back unchanged.
std::string replacingInvalidUTF8(std::string_view text);

// Appends the UTF-8 form of a scalar. REQUIRES: a Unicode scalar (not a surrogate, at most U+10FFFF).
void appendUTF8(std::string& out, char32_t scalar);

// One scalar read from UTF-8: its value (U+FFFD for an ill-formed sequence), where its bytes start and
// how many there are.
struct DecodedScalar {
    char32_t value;
    std::size_t offset;
    std::size_t length;
    bool wellFormed;
};

// Reads the scalars of a text from the front. The reader borrows the text.
class ScalarReader {
public:
    explicit ScalarReader(std::string_view text) : text_(text) {}
    // The next scalar, or nothing at the end.
    std::optional<DecodedScalar> next();

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// All scalars of the text (ill-formed sequences as U+FFFD).
std::u32string scalars(std::string_view text);

// --- Character properties -----------------------------------------------------------------------------

// The Unicode general categories; names follow the two-letter codes (Lu, Ll, ... Zs, Zl, Zp, Cc, Cf).
enum class GeneralCategory {
    uppercaseLetter, lowercaseLetter, titlecaseLetter, modifierLetter, otherLetter,
    nonspacingMark, spacingMark, enclosingMark,
    decimalNumber, letterNumber, otherNumber,
    connectorPunctuation, dashPunctuation, openPunctuation, closePunctuation, initialPunctuation,
    finalPunctuation, otherPunctuation,
    mathSymbol, currencySymbol, modifierSymbol, otherSymbol,
    spaceSeparator, lineSeparator, paragraphSeparator,
    control, format, surrogate, privateUse, unassigned,
};
GeneralCategory generalCategory(char32_t scalar);

// The whitespace-and-newline set: general category Z (Zs, Zl, Zp) and U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar);
// General category Cc or Cf.
bool isControlOrFormat(char32_t scalar);
// True when any scalar of the text is Cc or Cf.
bool containsControlOrFormat(std::string_view text);

// True when the scalar has a Unicode numeric type (decimal, digit or numeric): "7", "٣", "①", "½".
bool isNumber(char32_t scalar);
// True when the text is not empty and every character (extended grapheme cluster) is a number, judged
// by its first scalar as the platform's Character does.
bool allCharactersAreNumbers(std::string_view text);

// --- Whole texts --------------------------------------------------------------------------------------

// The text without whitespace and newlines at either end; a view into the argument.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

// The number of characters: extended grapheme clusters by the Unicode rules ICU implements.
std::size_t graphemeCount(std::string_view text);

// Full Unicode case folding (default mappings, "ß" folds to "ss"), for caseless comparison.
std::string caseFolded(std::string_view text);

// The lower-case form by the root locale's full mappings, whatever the user's language ("ΣΑΣ" becomes
// "σας" with its final sigma; "ß" stays). Unlike folding it leaves lower-case letters as they are.
std::string lowercased(std::string_view text);

// Canonical composition (NFC). Texts that are canonically equivalent have equal NFC forms.
std::string nfc(std::string_view text);
// True when two texts are canonically equivalent (their NFC forms are equal).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

}  // namespace quillcast::platform::Text
