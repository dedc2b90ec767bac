// A view in a window's view tree. Its frame is a rectangle in its superview's coordinates; its own
// coordinates have the origin at the bounds' origin, y upward, or y downward when the view is flipped.
// The tree's root belongs to a window (NSWindow) and its coordinates are the window's (origin at the
// bottom left, y upward). Subclasses override the layout, appearance, hit-test and event entries.
// Main thread only.
//
// Ownership: a view owns its subviews; a subview knows its superview without owning it, and a view
// removed from the tree (or whose superview is destroyed) has none.
#pragma once

#include <memory>
#include <vector>

#include "platform/AppKit/NSEvent.hpp"
#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast::platform {

class NSWindow;
class NSMenu;

class NSView {
  public:
    explicit NSView(CGRect frame = {});
    virtual ~NSView();
    NSView(const NSView&) = delete;
    NSView& operator=(const NSView&) = delete;

    CGRect frame() const { return frame_; }
    // Sets the frame; the bounds keep their origin and take the frame's size, and subviews that fill
    // their superview take the new bounds as their frame.
    void setFrame(CGRect frame);
    // Whether this view resizes with its superview to fill its bounds (off by default).
    void setFillsSuperview(bool fills) { fillsSuperview_ = fills; }
    CGRect bounds() const { return bounds_; }
    void setBoundsOrigin(CGPoint origin) { bounds_.origin = origin; }
    virtual bool isFlipped() const { return flipped_; }
    // Whether the view is flipped, for views that do not override isFlipped.
    void setFlipped(bool flipped) { flipped_ = flipped; }

    NSView* superview() const { return superview_; }
    const std::vector<std::shared_ptr<NSView>>& subviews() const { return subviews_; }
    // REQUIRES: the view is not `this` or one of its superviews. A view in another tree moves here.
    void addSubview(std::shared_ptr<NSView> view);
    void removeFromSuperview();
    // The window of the tree's root; nothing when the view is in no window.
    NSWindow* window() const;

    // Converts from the coordinates of `view` (the window's when null) into this view's. Both views
    // must be in the same window; a rectangle is converted corner by corner and comes out standardized.
    CGPoint convertPointFromView(CGPoint point, const NSView* view) const;
    CGRect convertRectFromView(CGRect rect, const NSView* view) const;
    // The reverse: from this view's coordinates into those of `view` (the window's when null).
    CGPoint convertPointToView(CGPoint point, const NSView* view) const;

    // The deepest view under `point`, given in the superview's coordinates: this view or one of its
    // subviews (the last added first); nothing when the point lies outside the frame.
    virtual NSView* hitTest(CGPoint point);
    virtual void layout() {}
    virtual void viewDidChangeEffectiveAppearance() {}
    virtual void mouseDown(const NSEvent&) {}
    // Called before this view's context menu opens, to adjust it.
    virtual void willOpenMenu(NSMenu&, const NSEvent&) {}

  protected:
    // Lets a window's frame view answer for the window.
    void setOwningWindow(NSWindow* window) { owningWindow_ = window; }
    friend class NSWindow;

  private:
    CGPoint toSuperview(CGPoint point) const;
    CGPoint fromSuperview(CGPoint point) const;
    CGPoint toWindow(CGPoint point) const;
    CGPoint fromWindow(CGPoint point) const;
    bool flipDiffersFromSuperview() const;

    CGRect frame_;
    CGRect bounds_;
    bool flipped_ = false;
    bool fillsSuperview_ = false;
    NSView* superview_ = nullptr;
    std::vector<std::shared_ptr<NSView>> subviews_;
    NSWindow* owningWindow_ = nullptr;
};

}  // namespace quillcast::platform
