// A window as the settings window and its web view see it, simulated: its style mask, frame, content
// view, the title-bar buttons, key/visible/miniaturized state, and the drag and zoom actions the view
// starts (counted here, as nothing on Linux moves). Main thread only.
//
// The window's view tree has a frame view at its root (window coordinates, origin at the bottom left,
// y upward) holding the content view and the three title-bar buttons. The content view fills the
// window when the style mask has fullSizeContentView, and the part below the title bar otherwise.
// Titled windows have the buttons, 14 × 14 points, 20 points apart, the first 7 points from the left,
// centred 14 points below the top edge; tests may move them, or remove them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/AppKit/NSEvent.hpp"
#include "platform/AppKit/NSView.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast::platform {

enum class NSWindowStyleMask : std::uint64_t {
    borderless = 0,
    titled = 1u << 0,
    closable = 1u << 1,
    miniaturizable = 1u << 2,
    resizable = 1u << 3,
    fullScreen = 1u << 14,
    fullSizeContentView = 1u << 15,
};
constexpr NSWindowStyleMask operator|(NSWindowStyleMask a, NSWindowStyleMask b) {
    return static_cast<NSWindowStyleMask>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}
constexpr bool contains(NSWindowStyleMask mask, NSWindowStyleMask flag) {
    return (static_cast<std::uint64_t>(mask) & static_cast<std::uint64_t>(flag)) ==
           static_cast<std::uint64_t>(flag);
}

enum class NSWindowButton { closeButton, miniaturizeButton, zoomButton };

class NSButton : public NSView {
  public:
    using NSView::NSView;
};

// --- What the platform draws around a window's content; simulated: kept for tests to read.
struct NSToolbar {
    enum class DisplayMode { automatic, iconAndLabel, iconOnly, labelOnly };
    std::string identifier;
    bool allowsUserCustomization = false;
    DisplayMode displayMode = DisplayMode::automatic;
};
enum class NSWindowToolbarStyle { automatic, expanded, preference, unified, unifiedCompact };
enum class NSTitlebarSeparatorStyle { automatic, none, line, shadow };
// An sRGB colour (red, green, blue, alpha from 0 to 1) for the light and the dark appearance.
struct NSDynamicColor {
    std::array<double, 4> aqua{};
    std::array<double, 4> darkAqua{};
    friend bool operator==(const NSDynamicColor&, const NSDynamicColor&) = default;
};

// What shows a window on a real desktop (the live GTK window); the simulated window has none. The
// window tells it what changed; it answers nothing back.
class NSWindowBackend {
  public:
    virtual ~NSWindowBackend() = default;
    virtual void orderFront(bool makeKey) = 0;
    virtual void orderOut() = 0;
    virtual void setFrame(CGRect frame) = 0;
    // Inside the click that asked for it: the desktop moves the window with the mouse.
    virtual void beginMoveDrag(const NSEvent& event) = 0;
    virtual void setZoomed(bool zoomed) = 0;
};

// The frames windows saved under their autosave names (the platform keeps them in the user defaults).
class NSWindowFrameStore {
  public:
    static const std::shared_ptr<NSWindowFrameStore>& shared();
    std::map<std::string, CGRect, std::less<>> frames;
};

class NSWindow {
  public:
    static constexpr double titleBarHeight = 28;

    // `frame` in screen coordinates; the content view is a plain view until one is set.
    NSWindow(CGRect frame, NSWindowStyleMask styleMask);
    ~NSWindow();
    NSWindow(const NSWindow&) = delete;
    NSWindow& operator=(const NSWindow&) = delete;

    NSWindowStyleMask styleMask() const { return styleMask_; }
    void setStyleMask(NSWindowStyleMask mask);
    CGRect frame() const { return frame_; }
    // Also saves the frame under the autosave name, if any.
    void setFrame(CGRect frame);
    // The same; whether to redraw at once is the platform's concern.
    void setFrame(CGRect frame, bool /*display*/) { setFrame(frame); }

    // --- Frame autosave (store: NSWindowFrameStore::shared() unless set).
    // Takes the frame saved under `name`; false (frame unchanged) when there is none.
    bool setFrameUsingName(std::string_view name);
    // Saves the frame under `name` now and after every later change.
    void setFrameAutosaveName(std::string name);
    const std::string& frameAutosaveName() const { return autosaveName_; }
    void setFrameStore(std::shared_ptr<NSWindowFrameStore> store) { frameStore_ = std::move(store); }

    // --- Chrome, recorded.
    std::string title;
    bool titleHidden = false;
    bool titlebarAppearsTransparent = false;
    std::optional<NSToolbar> toolbar;
    NSWindowToolbarStyle toolbarStyle = NSWindowToolbarStyle::automatic;
    NSTitlebarSeparatorStyle titlebarSeparatorStyle = NSTitlebarSeparatorStyle::automatic;
    bool movableByWindowBackground = false;
    CGSize contentMinSize;
    std::optional<NSDynamicColor> backgroundColor;

    const std::shared_ptr<NSView>& contentView() const { return contentView_; }
    void setContentView(std::shared_ptr<NSView> view);
    // The window's root view (window coordinates).
    NSView& frameView() const { return *frameView_; }

    // The title-bar button of that kind; nothing for an untitled window or after removal.
    NSButton* standardWindowButton(NSWindowButton kind) const;
    // Takes the three buttons out of the window (as a window without them).
    void removeStandardWindowButtons();

    // The identifier the application gives a window it manages ("settings", "about"); none by default.
    const std::optional<std::string>& identifier() const { return identifier_; }
    void setIdentifier(std::optional<std::string> identifier) { identifier_ = std::move(identifier); }

    bool isKeyWindow() const { return isKey_; }
    void makeKeyAndOrderFront();
    void resignKey() { isKey_ = false; }
    bool isVisible() const { return isVisible_; }
    void orderOut();

    // --- The live desktop's window, if any (held strongly; told every later change).
    void setBackend(std::shared_ptr<NSWindowBackend> backend) { backend_ = std::move(backend); }
    const std::shared_ptr<NSWindowBackend>& backend() const { return backend_; }
    // The desktop's own changes (the user resized it, focused it), taken without telling it back.
    void desktopDidResize(CGSize size);
    void desktopDidChangeKey(bool key) { isKey_ = key && isVisible_; }
    bool isMiniaturized() const { return isMiniaturized_; }
    void setMiniaturized(bool miniaturized) { isMiniaturized_ = miniaturized; }
    // Asks for the window to come back from the Dock; simulated: counted, and done when a test says so
    // (setMiniaturized(false)), as the platform's animation ends later.
    void deminiaturize() { ++deminiaturizeRequests_; }
    int deminiaturizeRequests() const { return deminiaturizeRequests_; }

    // Starts a window drag that follows the mouse from this event; simulated: counted.
    void performWindowDrag(const NSEvent& event);
    // The zoom button's action; simulated: toggles the zoomed state and counts.
    void performZoom();
    bool isZoomed() const { return isZoomed_; }

    // Counters of the simulated actions.
    int windowDragCount() const { return windowDragCount_; }
    int zoomCount() const { return zoomCount_; }

  private:
    void layoutFrameView();

    CGRect frame_;
    NSWindowStyleMask styleMask_;
    std::shared_ptr<NSView> frameView_;
    std::shared_ptr<NSView> contentView_;
    std::shared_ptr<NSButton> buttons_[3];
    std::optional<std::string> identifier_;
    bool isKey_ = false;
    bool isVisible_ = false;
    bool isMiniaturized_ = false;
    bool isZoomed_ = false;
    int deminiaturizeRequests_ = 0;
    std::string autosaveName_;
    std::shared_ptr<NSWindowFrameStore> frameStore_;
    int windowDragCount_ = 0;
    int zoomCount_ = 0;
    std::shared_ptr<NSWindowBackend> backend_;
};

}  // namespace quillcast::platform
