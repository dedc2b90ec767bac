#include <gtest/gtest.h>

#include <memory>

#include "platform/AppKit/NSView.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

using namespace quillcast::platform;

namespace {

// A 400 × 300 window; inside its content view a container at (50, 40) of 200 × 100, and in that a
// child at (10, 20) of 30 × 10. Each row flips the container and the child its own way.
TEST(NSViewTest, ConvertsThroughFlippedAndUnflippedViews) {
    struct Case {
        bool containerFlipped;
        bool childFlipped;
        CGPoint childOrigin;  // where the child's (0, 0) lies in window coordinates
        CGRect childBounds;   // the child's bounds in window coordinates
    };
    const Case cases[] = {
        {false, false, {60, 60}, {60, 60, 30, 10}},
        {false, true, {60, 70}, {60, 60, 30, 10}},
        // A flipped container measures the child's frame from its own top (y 140 in the window).
        {true, false, {60, 110}, {60, 110, 30, 10}},
        {true, true, {60, 120}, {60, 110, 30, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.containerFlipped << c.childFlipped);
        NSWindow window({0, 0, 400, 300}, NSWindowStyleMask::borderless);
        auto container = std::make_shared<NSView>(CGRect{50, 40, 200, 100});
        auto child = std::make_shared<NSView>(CGRect{10, 20, 30, 10});
        container->setFlipped(c.containerFlipped);
        child->setFlipped(c.childFlipped);
        container->addSubview(child);
        window.contentView()->addSubview(container);

        EXPECT_EQ(child->convertPointToView({0, 0}, nullptr), c.childOrigin);
        EXPECT_EQ(window.contentView()->convertRectFromView(child->bounds(), child.get()), c.childBounds);
        const CGPoint inWindow{75, 65};
        EXPECT_EQ(child->convertPointToView(child->convertPointFromView(inWindow, nullptr), nullptr),
                  inWindow);
        EXPECT_EQ(child->window(), &window);
        EXPECT_EQ(window.frameView().hitTest({c.childBounds.midX(), c.childBounds.midY()}), child.get());
    }
}

TEST(NSViewTest, ViewsOutliveTheirSuperviewsAndWindows) {
    auto child = std::make_shared<NSView>(CGRect{0, 0, 10, 10});
    {
        NSWindow window({0, 0, 100, 100}, NSWindowStyleMask::titled);
        window.contentView()->addSubview(child);
        EXPECT_EQ(child->window(), &window);
        ASSERT_NE(window.standardWindowButton(NSWindowButton::zoomButton), nullptr);
        EXPECT_EQ(window.standardWindowButton(NSWindowButton::zoomButton)->window(), &window);
    }
    EXPECT_EQ(child->superview(), nullptr);
    EXPECT_EQ(child->window(), nullptr);

    // A view whose only owner is its superview survives its own removal call.
    auto parent = std::make_shared<NSView>();
    std::weak_ptr<NSView> weak;
    {
        auto only = std::make_shared<NSView>();
        weak = only;
        parent->addSubview(only);
    }
    weak.lock()->removeFromSuperview();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(parent->subviews().empty());
}

}  // namespace
