// Version texts on arbitrary bytes: a parsed version has components of 0 or more, no trailing zero
// unless it has exactly one, and its own dotted rendering parses back to it.
#include "shared/NumericVersion.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    auto version = NumericVersion::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!version) return 0;
    const auto& c = version->components;
    if (c.empty() || (c.size() > 1 && c.back() == 0)) std::abort();
    std::string text;
    for (size_t i = 0; i < c.size(); ++i) {
        if (c[i] < 0) std::abort();
        if (i > 0) text += '.';
        text += std::to_string(c[i]);
    }
    if (NumericVersion::parse(text) != version) std::abort();
    return 0;
}
