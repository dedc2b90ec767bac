// UpdateFetching over libcurl: https only, the peer's certificate and name verified, redirects followed
// by hand and only to https on the request's host, time-outs, and the body capped while it arrives.
// Transfers run one at a time on the queue "com.quillcast.mac.update-fetch"; results reach the main
// queue. Cancelling aborts a running transfer at its next progress report. Call on the main queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/SoftwareUpdate/UpdateFetching.hpp"

namespace quillcast::platform {

class DispatchQueue;

class LiveUpdateFetcher final : public UpdateFetching {
  public:
    struct Options {
        // A PEM file of trusted certificates in place of the system's (a test's own authority).
        std::optional<std::string> certificateAuthorityFile;
        // curl "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries: where to connect for a name, while
        // the certificate is still checked against the name. Tests point the update host at loopback.
        std::vector<std::string> connectTo;
        long connectTimeoutSeconds = 15;
        long totalTimeoutSeconds = 1800;
        // A transfer slower than 1 byte per second for this long is aborted.
        long stallTimeoutSeconds = 60;
        int maxRedirects = 5;
    };

    explicit LiveUpdateFetcher(Options options);
    LiveUpdateFetcher() : LiveUpdateFetcher(Options{}) {}

    std::unique_ptr<UpdateFetchHandle> fetch(UpdateFetchRequest request, Completion completion) override;

  private:
    Options options_;
    std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace quillcast::platform
