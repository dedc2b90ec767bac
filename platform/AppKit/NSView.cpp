/*
 * Links views into a tree and converts points between them by way of window coordinates.
 * addSubview and removeFromSuperview change the owning list and the raw superview_ pointer
 * together. The window lookup and the conversions climb that pointer to the root, while setFrame
 * and hitTest work downwards through subviews_.
 */
#include "platform/AppKit/NSView.hpp"

#include <algorithm>

#include "platform/Precondition.hpp"

namespace quillcast::platform {

NSView::NSView(CGRect frame) : frame_(frame.standardized()), bounds_(0, 0, frame_.width(), frame_.height()) {}

NSView::~NSView() {
    // A subview can outlive this view through another shared_ptr, so its raw pointer must not be
    // left dangling.
    for (const auto& view : subviews_) view->superview_ = nullptr;
}

void NSView::setFrame(CGRect frame) {
    frame_ = frame.standardized();
    bounds_.size = frame_.size;
    for (const auto& view : subviews_) {
        if (view->fillsSuperview_) view->setFrame(bounds_);
    }
}

void NSView::addSubview(std::shared_ptr<NSView> view) {
    QC_PRECONDITION(view != nullptr, "adding no view");
    // Starting at this view also catches adding it to itself; either case would form a cycle that
    // the climbs to the root never leave.
    for (const NSView* ancestor = this; ancestor; ancestor = ancestor->superview_) {
        QC_PRECONDITION(ancestor != view.get(), "a view cannot become its own subview");
    }
    // Detaching comes first because it clears superview_. Re-adding a present subview moves it to
    // the end, where hitTest asks it first.
    view->removeFromSuperview();
    view->superview_ = this;
    subviews_.push_back(std::move(view));
}

void NSView::removeFromSuperview() {
    NSView* parent = superview_;
    if (!parent) return;
    superview_ = nullptr;
    auto found = std::find_if(parent->subviews_.begin(), parent->subviews_.end(),
                              [this](const std::shared_ptr<NSView>& v) { return v.get() == this; });
    if (found == parent->subviews_.end()) return;
    // The superview may hold the last reference: keep this view alive until the call returns.
    std::shared_ptr<NSView> keep = std::move(*found);
    parent->subviews_.erase(found);
}

NSWindow* NSView::window() const {
    const NSView* root = this;
    while (root->superview_) root = root->superview_;
    return root->owningWindow_;
}

bool NSView::flipDiffersFromSuperview() const {
    const bool superFlipped = superview_ ? superview_->isFlipped() : false;
    return isFlipped() != superFlipped;
}

CGPoint NSView::toSuperview(CGPoint p) const {
    const double x = frame_.minX() + (p.x - bounds_.minX());
    // When the flips differ, y counts down from the frame's top: with a frame from y 20 to 70 and
    // bounds from 0, y 10 becomes 60.
    const double y = flipDiffersFromSuperview() ? frame_.maxY() - (p.y - bounds_.minY())
                                                : frame_.minY() + (p.y - bounds_.minY());
    return {x, y};
}

CGPoint NSView::fromSuperview(CGPoint p) const {
    const double x = bounds_.minX() + (p.x - frame_.minX());
    const double y = flipDiffersFromSuperview() ? bounds_.minY() + (frame_.maxY() - p.y)
                                                : bounds_.minY() + (p.y - frame_.minY());
    return {x, y};
}

// The root's coordinates are the window's: its frame origin is the window's content origin (0, 0).
CGPoint NSView::toWindow(CGPoint p) const {
    for (const NSView* view = this; view; view = view->superview_) p = view->toSuperview(p);
    return p;
}

CGPoint NSView::fromWindow(CGPoint p) const {
    // superview_ leads only upwards but the conversion runs from the root down, so the path is
    // collected and walked in reverse.
    std::vector<const NSView*> chain;
    for (const NSView* view = this; view; view = view->superview_) chain.push_back(view);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->fromSuperview(p);
    return p;
}

CGPoint NSView::convertPointFromView(CGPoint point, const NSView* view) const {
    return fromWindow(view ? view->toWindow(point) : point);
}

CGPoint NSView::convertPointToView(CGPoint point, const NSView* view) const {
    const CGPoint inWindow = toWindow(point);
    return view ? view->fromWindow(inWindow) : inWindow;
}

CGRect NSView::convertRectFromView(CGRect rect, const NSView* view) const {
    if (rect.isNull()) return CGRect::null();
    // A differing flip swaps the corners: y 10 and 30 may become 90 and 70, and standardizing
    // turns the height of -20 into 20, starting at 70.
    const CGPoint a = convertPointFromView({rect.minX(), rect.minY()}, view);
    const CGPoint b = convertPointFromView({rect.maxX(), rect.maxY()}, view);
    return CGRect(a.x, a.y, b.x - a.x, b.y - a.y).standardized();
}

NSView* NSView::hitTest(CGPoint point) {
    // Subviews are asked only after this test, so parts of them outside this frame are not hit.
    if (!frame_.contains(point)) return nullptr;
    const CGPoint local = fromSuperview(point);
    // The list may change under a subclass's hit test: walk a copy.
    const auto children = subviews_;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (NSView* hit = (*it)->hitTest(local)) return hit;
    }
    return this;
}

}  // namespace quillcast::platform
