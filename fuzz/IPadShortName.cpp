// Model texts from the iPad (identifiers or names), on arbitrary bytes, ill-formed UTF-8 included:
// the short name and the identifier test never crash, and a short name always begins "iPad".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared/IPadModelDB.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!IPadModelDB::shortName(text).starts_with("iPad")) std::abort();
    (void)IPadModelDB::isModelIdentifier(text);
    (void)IPadModelDB::entry(text);
    return 0;
}
