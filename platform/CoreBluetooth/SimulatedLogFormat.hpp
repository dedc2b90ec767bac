// Texts of the simulated radio's call log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/CoreBluetooth/CBError.hpp"
#include "platform/CoreBluetooth/CBUUID.hpp"
#include "platform/Foundation/Bytes.hpp"

namespace quillcast::platform::simulatedlog {

inline std::string uuids(const std::optional<std::vector<CBUUID>>& list) {
    if (!list) return "all";
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) out += (i ? "," : "") + (*list)[i].uuidString();
    return out + "]";
}

inline std::string error(const std::optional<CBError>& error) {
    return error ? "error=" + error->domain + "/" + std::to_string(error->code) : "ok";
}

inline std::string bytes(ByteView value) {
    return hexString(value);
}

}  // namespace quillcast::platform::simulatedlog
