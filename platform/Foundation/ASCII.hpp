// ASCII case helpers for protocol texts (URL schemes, HTTP header names, file extensions), where only
// A to Z fold and every other byte stays as it is. Pure functions.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace quillcast::platform {

constexpr char asciiLowercased(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return asciiLowercased(c); });
    return out;
}

inline bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLowercased(x) == asciiLowercased(y);
           });
}

}  // namespace quillcast::platform
