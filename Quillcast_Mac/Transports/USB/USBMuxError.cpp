/*
 * Builds the error values, one factory per kind, each fixing the code and description that go with
 * it. Codes overlap between kinds, so kind() has to be read before code().
 */
#include "Quillcast_Mac/Transports/USB/USBMuxError.hpp"

#include <errno.h>

#include "platform/Precondition.hpp"

namespace quillcast {

USBMuxError USBMuxError::result(std::optional<std::int64_t> number) {
    // Tested before the number is read; code 0 here means the Result had no number, not success.
    if (!number) return USBMuxError(Kind::result, 0, std::nullopt);
    QC_PRECONDITION(*number != 0, "a Result of 0 is a success, not an error");
    switch (*number) {
        case 1:
            return USBMuxError(Kind::result, 1, "illegal command");
        case 2:
            return USBMuxError(Kind::result, 2, "unknown device");
        case 3:
            return USBMuxError(Kind::result, 3, "connection refused");
        case 6:
            return USBMuxError(Kind::result, 6, "invalid version");
        default:
            // The daemon's number is kept: 5 gives code 5 with the general text.
            return USBMuxError(Kind::result, *number, "Unspecified error");
    }
}

USBMuxError USBMuxError::system(const platform::NWError& error) {
    return USBMuxError(Kind::system, error.code(), error.description());
}

USBMuxError USBMuxError::protocol(std::string reason) {
    return USBMuxError(Kind::protocol, EPROTO, std::move(reason));
}

USBMuxError USBMuxError::endOfStream() {
    // Shares code 0 with a Result that has no number; the kind tells them apart.
    return USBMuxError(Kind::endOfStream, 0, "usbmux connection closed");
}

USBMuxError USBMuxError::unencodable(std::string reason) {
    return USBMuxError(Kind::unencodable, EINVAL, std::move(reason));
}

}  // namespace quillcast
