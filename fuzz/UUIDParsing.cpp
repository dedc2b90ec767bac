// UUID texts from stored settings and the page: a parsed text prints back as its upper-case self.
#include <cctype>
#include <cstdlib>

#include "platform/Foundation/UUID.hpp"

using namespace quillcast::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto uuid = UUID::parse(text)) {
        std::string upper(text);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (uuid->uuidString() != upper) std::abort();
    }
    return 0;
}
