// The live desktop window behind an NSWindow: a GtkWindow with the desktop's own title bar, holding
// one widget (the settings web view). It follows the NSWindow's showing, hiding, size, drags and
// zoom, and reports the desktop's focus, resize and close requests through `events`. An event may
// release the backend's owner; nothing of the backend runs after that. Main thread only, with
// GtkSession running.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/AppKit/NSWindow.hpp"

namespace quillcast::platform {

class GtkWindowBackend final : public NSWindowBackend {
  public:
    struct Events {
        std::function<void(bool key)> keyChanged;
        std::function<void(CGSize size)> resized;
        std::function<void()> closeRequested;  // the window stays until the owner orders it out
    };

    // A hidden window of that title, content size and minimum; nothing when GTK does not run.
    static std::shared_ptr<GtkWindowBackend> make(const std::string& title, CGSize size, CGSize minimum);
    ~GtkWindowBackend() override;
    GtkWindowBackend(const GtkWindowBackend&) = delete;
    GtkWindowBackend& operator=(const GtkWindowBackend&) = delete;

    // The widget that fills the window (a GtkWidget*); the window holds a reference.
    void setContent(void* widget);
    Events events;

    void orderFront(bool makeKey) override;
    void orderOut() override;
    void setFrame(CGRect frame) override;
    void beginMoveDrag(const NSEvent& event) override;
    void setZoomed(bool zoomed) override;

    // The GtkWindow*, for tests.
    void* gtkWindow() const;
    bool isShown() const;

    struct Native;

  private:
    explicit GtkWindowBackend(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace quillcast::platform
