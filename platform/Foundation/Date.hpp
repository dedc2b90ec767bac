// A point in time as property lists and user defaults keep it: seconds since the reference date,
// 2001-01-01 00:00:00 UTC, as a double. Converts to and from Unix time (seconds since 1970-01-01 UTC).
// A plain value; the current time comes from the executor's clock (DispatchClock::wallTime).
#pragma once

namespace quillcast::platform {

struct Date {
    // The reference date in Unix time.
    static constexpr double referenceDateUnixTime = 978307200.0;

    double timeIntervalSinceReferenceDate = 0;

    static constexpr Date fromTimeIntervalSince1970(double unixSeconds) {
        return Date{unixSeconds - referenceDateUnixTime};
    }
    constexpr double timeIntervalSince1970() const { return timeIntervalSinceReferenceDate + referenceDateUnixTime; }

    friend constexpr bool operator==(const Date&, const Date&) = default;
    friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace quillcast::platform
