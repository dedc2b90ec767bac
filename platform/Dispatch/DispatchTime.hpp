// A dispatch deadline: nanoseconds of uptime on the executor's clock.
#pragma once

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>

namespace quillcast::platform {

struct DispatchTime {
    std::uint64_t uptimeNanoseconds = 0;

    static DispatchTime now();
    static constexpr DispatchTime distantFuture() { return {std::numeric_limits<std::uint64_t>::max()}; }
    static DispatchTime fromUptime(double seconds) { return DispatchTime{} + seconds; }

    double seconds() const { return static_cast<double>(uptimeNanoseconds) / 1e9; }

    // Adds seconds, rounded to the nearest nanosecond; saturates at zero and at the distant future.
    friend DispatchTime operator+(DispatchTime t, double seconds) {
        if (std::isnan(seconds)) return t;
        double ns = std::round(seconds * 1e9);
        if (ns < 0) {
            double back = -ns;
            return back >= static_cast<double>(t.uptimeNanoseconds)
                       ? DispatchTime{0}
                       : DispatchTime{t.uptimeNanoseconds - static_cast<std::uint64_t>(back)};
        }
        double room = static_cast<double>(distantFuture().uptimeNanoseconds - t.uptimeNanoseconds);
        if (ns >= room) return distantFuture();
        return DispatchTime{t.uptimeNanoseconds + static_cast<std::uint64_t>(ns)};
    }
    friend auto operator<=>(const DispatchTime&, const DispatchTime&) = default;
};

}  // namespace quillcast::platform
