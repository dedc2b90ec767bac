/*
 * Answers fetches from the route table. The whole redirect chain is resolved inside fetch, and the
 * stored result is then delivered by the main queue or by completeHeld. Both deliveries check the
 * cancelled flag first, so a cancelled fetch stays silent. Changing a route after fetch does not
 * alter an answer already waiting.
 */
#include "platform/SoftwareUpdate/FakeUpdateFetcher.hpp"

#include <algorithm>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/SoftwareUpdate/URLComponents.hpp"

namespace quillcast::platform {

using Code = SoftwareUpdateError::Code;

struct FakeUpdateFetcher::Pending {
    Completion completion;
    std::optional<UpdateFetchResult> result;
    bool cancelled = false;
};

namespace {

class Handle final : public UpdateFetchHandle {
  public:
    explicit Handle(std::weak_ptr<void> pending, bool* cancelled)
        : pending_(std::move(pending)), cancelled_(cancelled) {}
    ~Handle() override { cancel(); }
    void cancel() override {
        // The flag lives inside Pending, so the raw pointer is written only while the lock keeps
        // that object alive; after delivery has released it, cancelling does nothing.
        if (auto alive = pending_.lock()) *cancelled_ = true;
    }

  private:
    std::weak_ptr<void> pending_;
    bool* cancelled_;
};

}  // namespace

UpdateFetchResult FakeUpdateFetcher::answer(const UpdateFetchRequest& request) const {
    std::string url = request.url;
    for (int hop = 0; hop < 5; ++hop) {
        const auto parts = URLComponents::parse(url);
        if (!parts || !parts->isSecureOn(request.host)) {
            // The same check covers the first URL and later ones; the hop number picks the error.
            return SoftwareUpdateError(hop == 0 ? Code::insecureURL : Code::redirectedOffHost);
        }
        const auto found = routes_.find(url);
        if (found == routes_.end()) return SoftwareUpdateError(Code::feedUnavailable);
        const Response& response = found->second;
        if (response.error) return *response.error;
        if (response.redirectTo) {
            url = *response.redirectTo;
            continue;
        }
        // With maxBytes 1000 and expectedBytes 600 the cap is 600: 601 bytes are too large, 599
        // incomplete, and only 600 pass.
        const std::uint64_t cap =
            std::min(request.maxBytes, request.expectedBytes.value_or(request.maxBytes));
        if (response.body.size() > cap) return SoftwareUpdateError(Code::downloadTooLarge);
        if (request.expectedBytes && response.body.size() < *request.expectedBytes) {
            return SoftwareUpdateError(Code::downloadIncomplete);
        }
        return response.body;
    }
    return SoftwareUpdateError(Code::feedUnavailable);
}

std::unique_ptr<UpdateFetchHandle> FakeUpdateFetcher::fetch(UpdateFetchRequest request,
                                                            Completion completion) {
    requests_.push_back(request);
    auto pending = std::make_shared<Pending>();
    pending->completion = std::move(completion);
    pending->result = answer(request);
    auto handle = std::make_unique<Handle>(pending, &pending->cancelled);
    // Only the requested URL's route decides holding; a hold set on a redirect's target has no
    // effect.
    const auto found = routes_.find(request.url);
    if (found != routes_.end() && found->second.hold) {
        held_.push_back(pending);
    } else {
        DispatchQueue::main()->async([pending] {
            if (!pending->cancelled) pending->completion(std::move(*pending->result));
        });
    }
    return handle;
}

void FakeUpdateFetcher::completeHeld() {
    if (held_.empty()) return;
    auto pending = held_.front();
    // Removed before the completion runs, so a completion that starts another held fetch finds the
    // queue consistent.
    held_.pop_front();
    if (!pending->cancelled) pending->completion(std::move(*pending->result));
}

}  // namespace quillcast::platform
