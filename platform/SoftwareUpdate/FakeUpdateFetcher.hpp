// UpdateFetching for tests: answers each URL from a table, on the main queue, in virtual time. A route
// may answer at once (its body or error) or be held until the test calls `completeHeld`. Requests are
// recorded. The redirect and size rules of LiveUpdateFetcher apply to the table's answers too, so a
// test can describe what a server sends and see what the updater receives. Main queue only.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/SoftwareUpdate/UpdateFetching.hpp"

namespace quillcast::platform {

class FakeUpdateFetcher final : public UpdateFetching {
  public:
    struct Response {
        Bytes body;
        std::optional<std::string> redirectTo;  // answer with a redirect instead of a body
        std::optional<SoftwareUpdateError> error;
        bool hold = false;
    };

    void route(std::string url, Response response) { routes_[std::move(url)] = std::move(response); }
    void route(std::string url, Bytes body) {
        routes_[std::move(url)] = Response{std::move(body), {}, {}, false};
    }

    std::unique_ptr<UpdateFetchHandle> fetch(UpdateFetchRequest request, Completion completion) override;

    const std::vector<UpdateFetchRequest>& requests() const { return requests_; }
    std::size_t heldCount() const { return held_.size(); }
    // Runs the oldest held fetch's completion now (when it was not cancelled).
    void completeHeld();

  private:
    struct Pending;
    UpdateFetchResult answer(const UpdateFetchRequest& request) const;

    std::map<std::string, Response> routes_;
    std::vector<UpdateFetchRequest> requests_;
    std::deque<std::shared_ptr<Pending>> held_;
};

}  // namespace quillcast::platform
