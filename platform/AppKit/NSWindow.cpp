/*
 * Keeps a window's frame, view tree, saved frame and optional backend in agreement. Changes to the
 * frame, style mask or content view all go through layoutFrameView, which places the content view
 * and buttons anew. Calls made by the application update the window's own state before telling the
 * backend, whereas desktopDidResize leaves the backend out.
 */
#include "platform/AppKit/NSWindow.hpp"

#include <algorithm>

#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {
constexpr double buttonSize = 14;
constexpr double buttonSpacing = 20;
constexpr double firstButtonX = 7;
constexpr double buttonCentreFromTop = 14;
}  // namespace

NSWindow::NSWindow(CGRect frame, NSWindowStyleMask styleMask)
    : frame_(frame.standardized()), styleMask_(styleMask), frameView_(std::make_shared<NSView>()) {
    frameView_->setOwningWindow(this);
    if (contains(styleMask_, NSWindowStyleMask::titled)) {
        for (auto& button : buttons_) {
            button = std::make_shared<NSButton>();
            frameView_->addSubview(button);
        }
    }
    // Must run in the constructor: layoutFrameView uses contentView_ without a null check, and
    // this call also gives the frame view and buttons their first frames.
    setContentView(std::make_shared<NSView>());
}

NSWindow::~NSWindow() {
    // Views asking for their window while the members are being destroyed then get null rather
    // than a window half gone.
    frameView_->setOwningWindow(nullptr);
}

void NSWindow::setStyleMask(NSWindowStyleMask mask) {
    styleMask_ = mask;
    layoutFrameView();
}

void NSWindow::setFrame(CGRect frame) {
    frame_ = frame.standardized();
    layoutFrameView();
    if (backend_) backend_->setFrame(frame_);
    if (!autosaveName_.empty())
        (frameStore_ ? frameStore_ : NSWindowFrameStore::shared())->frames[autosaveName_] = frame_;
}

const std::shared_ptr<NSWindowFrameStore>& NSWindowFrameStore::shared() {
    static const auto store = std::make_shared<NSWindowFrameStore>();
    return store;
}

// The restored frame passes through setFrame, so it reaches the backend and is also saved under
// the current autosave name, if one is set.
bool NSWindow::setFrameUsingName(std::string_view name) {
    const auto& store = frameStore_ ? frameStore_ : NSWindowFrameStore::shared();
    const auto found = store->frames.find(name);
    if (found == store->frames.end()) return false;
    const CGRect saved = found->second;
    setFrame(saved);
    return true;
}

void NSWindow::setFrameAutosaveName(std::string name) {
    autosaveName_ = std::move(name);
    // Setting the same frame again saves it at once, replacing what the store held under this
    // name; call setFrameUsingName first to restore an earlier frame. An empty name stops the
    // saving.
    setFrame(frame_);
}

void NSWindow::setContentView(std::shared_ptr<NSView> view) {
    QC_PRECONDITION(view != nullptr, "a window needs a content view");
    if (contentView_) contentView_->removeFromSuperview();
    contentView_ = std::move(view);
    frameView_->addSubview(contentView_);
    layoutFrameView();
}

void NSWindow::layoutFrameView() {
    const double width = frame_.width();
    const double height = frame_.height();
    frameView_->setFrame({0, 0, width, height});
    const bool fullSize = contains(styleMask_, NSWindowStyleMask::fullSizeContentView) ||
                          !contains(styleMask_, NSWindowStyleMask::titled);
    // A titled window 400 high leaves 372 for the content; one lower than the title bar gets 0
    // rather than a negative height.
    const double contentHeight = fullSize ? height : std::max(0.0, height - titleBarHeight);
    contentView_->setFrame({0, 0, width, contentHeight});
    for (int i = 0; i < 3; ++i) {
        if (!buttons_[i]) continue;
        // Origins are at the bottom left, so in a window 400 high the second button lies at x 27,
        // y 379. Each layout overwrites positions set by hand.
        buttons_[i]->setFrame({firstButtonX + i * buttonSpacing,
                               height - buttonCentreFromTop - buttonSize / 2, buttonSize, buttonSize});
    }
}

NSButton* NSWindow::standardWindowButton(NSWindowButton kind) const {
    // The enumerators' order is the index into buttons_. The pointer is not owning and ends with
    // the button.
    return buttons_[static_cast<int>(kind)].get();
}

void NSWindow::removeStandardWindowButtons() {
    for (auto& button : buttons_) {
        if (button) button->removeFromSuperview();
        button.reset();
    }
}

void NSWindow::makeKeyAndOrderFront() {
    isVisible_ = true;
    isKey_ = true;
    if (backend_) backend_->orderFront(true);
}

void NSWindow::orderOut() {
    isVisible_ = false;
    isKey_ = false;
    if (backend_) backend_->orderOut();
}

void NSWindow::desktopDidResize(CGSize size) {
    // Calling setFrame here would send the desktop's own change back to it, so only the layout and
    // the autosave are repeated.
    frame_.size = size;
    layoutFrameView();
    if (!autosaveName_.empty())
        (frameStore_ ? frameStore_ : NSWindowFrameStore::shared())->frames[autosaveName_] = frame_;
}

void NSWindow::performWindowDrag(const NSEvent& event) {
    ++windowDragCount_;
    if (backend_) backend_->beginMoveDrag(event);
}

void NSWindow::performZoom() {
    // Only the flag flips; frame_ stays until a resize is reported or set.
    isZoomed_ = !isZoomed_;
    ++zoomCount_;
    if (backend_) backend_->setZoomed(isZoomed_);
}

}  // namespace quillcast::platform
