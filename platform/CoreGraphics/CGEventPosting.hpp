// The posting seam of the event injector: every event goes out at the HID event tap, one at a time or
// as a sequence (posted in order). `SystemCGEventPoster` posts into the window server; tests use
// `RecordingCGEventPoster`. Called on the queue that runs the injector.
#pragma once

#include <memory>
#include <span>

#include "platform/CoreGraphics/CGEvent.hpp"

namespace quillcast::platform {

class CGWindowServer;

class CGEventPosting {
  public:
    virtual ~CGEventPosting() = default;
    // CGEventPost at the HID event tap.
    virtual void post(const CGEvent& event) = 0;
    // Each event in order, as post() does.
    virtual void post(std::span<const CGEvent> events) = 0;
};

// CGEventPost on the window server (the process's own by default). No state of its own.
class SystemCGEventPoster final : public CGEventPosting {
  public:
    explicit SystemCGEventPoster(std::shared_ptr<CGWindowServer> server = nullptr);
    void post(const CGEvent& event) override;
    void post(std::span<const CGEvent> events) override;

  private:
    std::shared_ptr<CGWindowServer> server_;
};

}  // namespace quillcast::platform
