// The updater's network seam: fetches one https resource into memory, never following a redirect off
// its host, never holding more than the request's cap. The live implementation is libcurl's
// (LiveUpdateFetcher); tests use FakeUpdateFetcher.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/Foundation/Bytes.hpp"
#include "platform/SoftwareUpdate/SoftwareUpdateError.hpp"

namespace quillcast::platform {

struct UpdateFetchRequest {
    std::string url;
    // The one host the URL and every redirect must name (https, no port, no user information).
    std::string host;
    // The body may not exceed this many bytes.
    std::uint64_t maxBytes = 0;
    // When known, the exact size the body must have: more is refused as soon as it arrives, fewer at
    // the end. A server's own Content-Length that disagrees is refused before the body is read.
    std::optional<std::uint64_t> expectedBytes;
};

// The body, or the reason there is none: insecureURL, redirectedOffHost, downloadTooLarge,
// downloadIncomplete, or feedUnavailable (with the transport's reason, never the body).
using UpdateFetchResult = std::variant<Bytes, SoftwareUpdateError>;

// Cancels a fetch; the completion then never runs. Destroying the handle cancels too.
class UpdateFetchHandle {
  public:
    virtual ~UpdateFetchHandle() = default;
    virtual void cancel() = 0;
};

class UpdateFetching {
  public:
    using Completion = std::function<void(UpdateFetchResult)>;
    virtual ~UpdateFetching() = default;

    // Starts the fetch. The completion runs once, on the main queue, unless the handle was cancelled or
    // destroyed first. Call on the main queue.
    virtual std::unique_ptr<UpdateFetchHandle> fetch(UpdateFetchRequest request, Completion completion) = 0;
};

}  // namespace quillcast::platform
