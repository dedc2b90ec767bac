/*
 * Splits the text at its dots, parses each piece as an integer and drops trailing zeros, so that
 * the plain element-wise comparison finds 1.2 and 1.2.0 equal.
 */
#include "shared/NumericVersion.hpp"

#include "platform/Foundation/IntegerParsing.hpp"

namespace quillcast {

std::optional<NumericVersion> NumericVersion::parse(std::string_view text) {
    NumericVersion version;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        auto value = platform::parseInteger<std::int64_t>(piece, 10);  // an empty piece gives nothing
        if (!value || *value < 0) return std::nullopt;
        version.components.push_back(*value);
        if (dot == std::string_view::npos) break;
        // For "1." this start equals the text's length, where substr still gives an empty piece,
        // which is refused.
        start = dot + 1;
    }
    while (version.components.size() > 1 && version.components.back() == 0) version.components.pop_back();
    return version;
}

}  // namespace quillcast
