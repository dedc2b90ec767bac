// A dotted version text ("1.2.10") as integer components, ordered numerically: 2.10 after 2.9, and
// 1.2 == 1.2.0. Plain value.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillcast {

struct NumericVersion {
    // Each 0 or more. A parsed version has no trailing 0 unless it has one component only.
    std::vector<std::int64_t> components;

    // Every piece between dots must be a base-10 integer (optional sign, digits, 64-bit range) that is
    // not negative; nothing for an empty piece (the empty text, "1..2", ".1", "1.") or any other piece.
    static std::optional<NumericVersion> parse(std::string_view text);

    // Element by element from the first; a proper prefix orders first.
    friend std::strong_ordering operator<=>(const NumericVersion&, const NumericVersion&) = default;
    friend bool operator==(const NumericVersion&, const NumericVersion&) = default;
};

}  // namespace quillcast
