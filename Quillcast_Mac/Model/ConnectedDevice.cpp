#include "Quillcast_Mac/Model/ConnectedDevice.hpp"

#include <charconv>
#include <system_error>

#include "platform/Precondition.hpp"

namespace quillcast {

std::string ConnectedDevice::speedLabel() const {
    if (!connectionSpeedBps) return "USB";
    const auto s = static_cast<std::uint64_t>(*connectionSpeedBps);
    if (s < 480'000'000) return "USB 1.x";
    if (s < 1'000'000'000) return "USB 2.0";
    if (s < 6'000'000'000) return "USB 3.0";
    if (s < 11'000'000'000) return "USB 3.1";
    // to_chars with a precision rounds as printf's "%.0f" does in the C locale, whatever the user's
    // locale. At most 11 digits: s / 1e9 < 1.9e10.
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits,
                                      static_cast<double>(s) / 1'000'000'000.0, std::chars_format::fixed, 0);
    QC_PRECONDITION(result.ec == std::errc(), "speed label overflow");
    return "USB " + std::string(digits, result.ptr) + " Gbps";
}

}  // namespace quillcast
