// Outside text (host names, model names, shortcut names) through every Unicode rule: no crash, and the
// rules agree with each other.
#include <cstdlib>

#include "platform/Foundation/Regex.hpp"
#include "platform/Foundation/Text.hpp"

using namespace quillcast::platform;

namespace {
void require(bool condition) {
    // Unlike assert, this still ends the run when NDEBUG is defined.
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    bool valid = Text::isValidUTF8(text);
    std::string repaired = Text::replacingInvalidUTF8(text);
    require(Text::isValidUTF8(repaired));
    // Repair must leave valid text alone; as its result is valid, malformed text must come back
    // changed.
    require(valid == (repaired == text));

    std::size_t covered = 0, count = 0;
    Text::ScalarReader reader(text);
    while (auto scalar = reader.next()) {
        // Scalars must tile the input without gap or overlap: for the bytes C3 A9 41 the offsets
        // are 0 and 2, and covered ends at 3.
        require(scalar->offset == covered && scalar->length >= 1 && scalar->length <= 4);
        covered += scalar->length;
        ++count;
    }
    require(covered == size);
    std::u32string scalars = Text::scalars(text);
    require(scalars.size() == count);
    std::string reencoded;
    for (char32_t c : scalars) Text::appendUTF8(reencoded, c);
    // Compared with repaired, not text, because malformed bytes must decode to the same
    // replacements the repair writes.
    require(reencoded == repaired);

    std::string_view trimmed = Text::trimmingWhitespaceAndNewlines(text);
    require(Text::trimmingWhitespaceAndNewlines(trimmed) == trimmed);
    // A grapheme can span several scalars: e plus a combining accent counts 2 scalars but one
    // grapheme.
    require(Text::graphemeCount(text) <= count);

    std::string composed = Text::nfc(text);
    require(Text::isValidUTF8(composed) && Text::nfc(composed) == composed);
    require(Text::isValidUTF8(Text::caseFolded(text)));
    Text::allCharactersAreNumbers(text);
    Text::containsControlOrFormat(text);

    static const Regex inchSize("^\\S+-inch "), generation(" \\((\\d+)\\w+ generation\\)"),
        shortName("iPad( mini| Air| Pro)?( [AM]?\\d{1,4})?");
    // The inner call drops the size prefix, then the generation shrinks to its number: "11-inch
    // iPad Pro (4th generation)" becomes "iPad Pro 4".
    std::string shortened = generation.replacingAll(inchSize.replacingAll(text, ""), " $1");
    shortName.matchesWhole(shortened);
    if (auto match = generation.firstMatch(text)) require(match->offset + match->text.size() <= size);
    return 0;
}
