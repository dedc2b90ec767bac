// Texts of the simulated radio's call log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/CoreBluetooth/CBError.hpp"
#include "platform/CoreBluetooth/CBUUID.hpp"
#include "platform/Foundation/Bytes.hpp"

namespace quillcast::platform::simulatedlog {

// A missing filter prints as "all", which keeps it apart from an empty one, printed as "[]". Two
// entries come out as "[A,B]", with no space after the comma.
inline std::string uuids(const std::optional<std::vector<CBUUID>>& list) {
    if (!list) return "all";
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (i) out += ',';
        out += (*list)[i].uuidString();
    }
    out += ']';
    return out;
}

// No error prints as "ok". Otherwise domain and code are joined, so code 6 in domain D gives
// "error=D/6".
inline std::string error(const std::optional<CBError>& error) {
    if (!error) return "ok";
    std::string out = "error=";
    out.append(error->domain).append("/").append(std::to_string(error->code));
    return out;
}

inline std::string bytes(ByteView value) {
    return hexString(value);
}

}  // namespace quillcast::platform::simulatedlog
