/*
 * Searches a map by string view, which its transparent comparison allows without building a key,
 * and returns the key's own text on a miss.
 */
#include "Quillcast_Mac/App/LocalizedStrings.hpp"

namespace quillcast {

const LocalizedStrings& LocalizedStrings::main() {
    static const LocalizedStrings table;
    return table;
}

std::string LocalizedStrings::localized(std::string_view key) const {
    if (auto found = translations_.find(key); found != translations_.end()) return found->second;
    return std::string(key);
}

}  // namespace quillcast
