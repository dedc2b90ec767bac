/*
 * Turns text into a CBUUID in two ways: the constructor treats bad text as a broken precondition,
 * parse() reports it as an empty optional.
 */
#include "platform/CoreBluetooth/CBUUID.hpp"

#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {
// Runs inside the constructor's initializer list, so the check comes before the dereference.
UUID parsedOrAbort(std::string_view text) {
    std::optional<UUID> uuid = UUID::parse(text);
    QC_PRECONDITION(uuid.has_value(), "CBUUID needs a 36-character UUID text");
    return *uuid;
}
}  // namespace

CBUUID::CBUUID(std::string_view text) : uuid_(parsedOrAbort(text)) {}

std::optional<CBUUID> CBUUID::parse(std::string_view text) {
    std::optional<UUID> uuid = UUID::parse(text);
    if (!uuid) return std::nullopt;
    return CBUUID(*uuid);
}

}  // namespace quillcast::platform
