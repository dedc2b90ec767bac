// A Bluetooth attribute UUID (services, characteristics). Only full 128-bit UUIDs are used here; the
// text form is the canonical upper-case one. A value type; thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/UUID.hpp"

namespace quillcast::platform {

class CBUUID {
  public:
    explicit CBUUID(const UUID& uuid) : uuid_(uuid) {}
    // REQUIRES: a valid 36-character UUID text (either case). Use parse() for outside text.
    explicit CBUUID(std::string_view text);

    static std::optional<CBUUID> parse(std::string_view text);

    std::string uuidString() const { return uuid_.uuidString(); }
    const UUID& uuid() const { return uuid_; }

    friend bool operator==(const CBUUID&, const CBUUID&) = default;
    friend auto operator<=>(const CBUUID&, const CBUUID&) = default;

  private:
    UUID uuid_;
};

}  // namespace quillcast::platform

template <>
struct std::hash<quillcast::platform::CBUUID> {
    std::size_t operator()(const quillcast::platform::CBUUID& id) const noexcept {
        return std::hash<quillcast::platform::UUID>{}(id.uuid());
    }
};
