// Integer texts (version pieces, stored numbers): parseInteger agrees with a reference built on
// std::from_chars.
#include <charconv>
#include <cstdlib>
#include <limits>

#include "platform/Foundation/IntegerParsing.hpp"

using namespace quillcast::platform;

namespace {

// The reference: strip one sign, read the magnitude with from_chars, then apply the sign and the range.
template <class T>
void compare(std::string_view text, int radix) {
    std::optional<T> expected;
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Being unsigned, this makes from_chars refuse a minus, and from_chars takes no plus for any
    // type, so a second sign as in "+-5" fails.
    unsigned long long magnitude = 0;
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), magnitude, radix);
    // A lone "-" leaves an empty body, "12x" stops short of the end, and a magnitude too big for
    // 64 bits sets the error; each leaves the expected result empty.
    bool whole = !body.empty() && error == std::errc() && end == body.data() + body.size();
    using Limits = std::numeric_limits<T>;
    if (whole) {
        if (!negative && magnitude <= static_cast<unsigned long long>(Limits::max())) {
            // "-0" counts as zero even for unsigned types. Taking it here also keeps magnitude - 1
            // below from wrapping.
            expected = static_cast<T>(magnitude);
        } else if (negative && magnitude == 0) {
            expected = 0;
        } else if (negative && Limits::is_signed &&
                   magnitude <= static_cast<unsigned long long>(Limits::max()) + 1) {
            // Subtracting 1 before negating reaches the minimum without signed overflow: for
            // int8_t, "-128" has magnitude 128, which gives -127 - 1 = -128.
            expected = static_cast<T>(-static_cast<long long>(magnitude - 1) - 1);
        }
    }
    if (parseInteger<T>(text, radix) != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Keeps the base within 2 to 36, the range from_chars requires: byte 0 gives 2, 34 gives 36,
    // and 35 wraps to 2.
    int radix = 2 + data[0] % 35;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    compare<std::int64_t>(text, radix);
    compare<std::uint64_t>(text, radix);
    compare<std::int8_t>(text, radix);
    compare<std::uint16_t>(text, 10);
    return 0;
}
