// The live PencilActivationRequesting: finds Accessibility evidence that the element under the pencil
// belongs to the hold's target window (or that the window is the only one of its application with the
// target's frame), hands it to the core's checkpoint on the main thread, and only when the core agrees
// sets the application frontmost. Every Accessibility call passes a gate first: none after the
// deadline or once the work is cancelled, each with a messaging timeout of at most 25 ms. The work
// runs on the serial queue "com.quillcast.pencil-activation", one attempt or re-check at a time.
// request(), the completion, the check closure and its callback, the checkpoint and `busy` belong to
// the main thread. Create it with make(): it must be owned by a shared_ptr.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "Quillcast_Mac/Input/PencilActivationRequesting.hpp"
#include "platform/Accessibility/AXUIElement.hpp"

namespace quillcast {

namespace platform {
class Accessibility;
class DispatchQueue;
}  // namespace platform

class LivePencilActivationRequester final
    : public PencilActivationRequesting,
      public std::enable_shared_from_this<LivePencilActivationRequester> {
  public:
    using Element = platform::AXUIElement;
    using Error = platform::AXError;

    // The eight Accessibility calls the requester makes.
    struct Accessibility {
        std::function<bool()> isTrusted;
        std::function<Error(const Element&, float seconds)> setTimeout;
        std::function<platform::AXAnswer<Element>(const Element&, float x, float y)> copyElementAtPosition;
        std::function<platform::AXAnswer<platform::AXAttributeValue>(const Element&, std::string_view)>
            copyAttribute;
        std::function<platform::AXAnswer<std::int64_t>(const Element&, std::string_view)>
            countAttributeValues;
        std::function<platform::AXAnswer<platform::AXAttributeValue::Array>(
            const Element&, std::string_view, std::int64_t index, std::int64_t maxCount)>
            copyAttributeValues;
        std::function<platform::AXAnswer<std::int32_t>(const Element&)> getPID;
        std::function<Error(const Element&)> setFrontmost;  // "AXFrontmost" set to true

        // Bound to an accessibility server.
        static Accessibility live(std::shared_ptr<platform::Accessibility> server);
    };

    static constexpr const char* queueLabel = "com.quillcast.pencil-activation";
    static constexpr float callTimeoutLimit = 0.025f;  // seconds, per call
    static constexpr double secondHitMargin = 0.05;    // a second hit test needs more time left
    static constexpr double recheckSecondHitMargin = 0.025;
    static constexpr std::int64_t maximumWindows = 16;  // of the application's window list
    static constexpr std::int64_t maximumWalkElements = 32;
    static constexpr int maximumExpandedDepth = 3;

    // A new requester whose queue is made on the current executor and reports on its main queue.
    // REQUIRES: every closure present.
    static std::shared_ptr<LivePencilActivationRequester> make(Accessibility accessibility);

    std::shared_ptr<PencilActivationCancellation> request(const Records::Context& context, double deadline,
                                                          RequestCheckpoint checkpoint,
                                                          Completion completion) override;

    bool isBusy() const { return busy_; }

    LivePencilActivationRequester(const LivePencilActivationRequester&) = delete;
    LivePencilActivationRequester& operator=(const LivePencilActivationRequester&) = delete;

  private:
    struct Recheck;
    explicit LivePencilActivationRequester(Accessibility accessibility);
    static Records::CheckWindow checkClosure(std::weak_ptr<LivePencilActivationRequester> requester,
                                             std::shared_ptr<const Recheck> state,
                                             std::shared_ptr<platform::DispatchQueue> mainQueue);

    const Accessibility accessibility_;
    const std::shared_ptr<platform::DispatchQueue> queue_;
    const std::shared_ptr<platform::DispatchQueue> mainQueue_;
    bool busy_ = false;
};

}  // namespace quillcast
