#include "shared/PeerDisplayName.hpp"

#include "platform/Foundation/Text.hpp"

namespace quillcast::PeerDisplayName {

namespace Text = platform::Text;

bool isValid(std::string_view name, std::size_t maximumByteCount) {
    // A text read from JSON is always well-formed; one built in code or read elsewhere must be too.
    if (!Text::isValidUTF8(name) || Text::trimmingWhitespaceAndNewlines(name).empty()) return false;
    return name.size() <= maximumByteCount && !Text::containsControlOrFormat(name);
}

std::optional<std::string> sanitized(std::string_view name) {
    std::string kept;
    kept.reserve(name.size());
    Text::ScalarReader reader(name);
    while (auto scalar = reader.next())
        if (!Text::isControlOrFormat(scalar->value)) Text::appendUTF8(kept, scalar->value);
    const std::string_view trimmed = Text::trimmingWhitespaceAndNewlines(kept);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace quillcast::PeerDisplayName
