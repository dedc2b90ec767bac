/*
 * Turns modifier events from an event tap into pressed and released reports for one key. start
 * builds the tap and attaches its source to the main run loop, through which events reach tapped;
 * that decides whether an event passes on and what goes to report, the one place where the pressed
 * state changes. stop and the destructor share release, but only stop reports the key as up.
 */
#include "Quillcast_Mac/Input/KeyboardClutchMonitor.hpp"

#include <utility>

#include "platform/Foundation/RunLoop.hpp"
#include "platform/Foundation/RunLoopSource.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

using platform::CGEvent;
using platform::CGEventField;
using platform::CGEventTapVerdict;
using platform::CGEventType;
using platform::RunLoop;

std::shared_ptr<KeyboardClutchMonitor> KeyboardClutchMonitor::make(
    std::shared_ptr<platform::CGEventTaps> taps, std::shared_ptr<platform::RunLoop> mainRunLoop,
    ShouldCapture shouldCapture, PressedChanged onPressedChanged) {
    return std::make_shared<KeyboardClutchMonitor>(Private{}, std::move(taps), std::move(mainRunLoop),
                                                   std::move(shouldCapture), std::move(onPressedChanged));
}

KeyboardClutchMonitor::KeyProbe KeyboardClutchMonitor::physicalKeyProbe(
    std::shared_ptr<const platform::CGWindowServer> windowServer) {
    QC_PRECONDITION(windowServer != nullptr, "the key probe needs the window server");
    // Reads the state afresh on each call and needs no running monitor; the capture keeps the
    // window server alive.
    return [server = std::move(windowServer)](DrawClutchKey key) {
        return server->keyState(platform::CGEventSourceStateID::hidSystemState, virtualKeyCode(key));
    };
}

KeyboardClutchMonitor::KeyboardClutchMonitor(Private, std::shared_ptr<platform::CGEventTaps> taps,
                                             std::shared_ptr<platform::RunLoop> mainRunLoop,
                                             ShouldCapture shouldCapture, PressedChanged onPressedChanged)
    : taps_(std::move(taps)),
      mainRunLoop_(std::move(mainRunLoop)),
      shouldCapture_(std::move(shouldCapture)),
      onPressedChanged_(std::move(onPressedChanged)) {
    QC_PRECONDITION(taps_ && mainRunLoop_, "the clutch monitor needs the event taps and the main run loop");
}

KeyboardClutchMonitor::~KeyboardClutchMonitor() {
    // Not stop(): its shared_from_this() would throw here, as no shared owner is left.
    release();
}

bool KeyboardClutchMonitor::start(DrawClutchKey key) {
    if (key == key_ && eventTap_ && eventTap_->isValid() && eventTap_->isEnabled()) return true;
    const auto self = shared_from_this();  // stop() may call out
    // Comes before key_ changes, so a press of the old key is reported as ended before the new key
    // is watched.
    stop();
    key_ = key;
    std::weak_ptr<KeyboardClutchMonitor> weak = self;
    auto tap = taps_->createTap(
        platform::CGEventTapLocation::session, platform::CGEventTapPlacement::headInsert,
        platform::CGEventTapOptions::defaultTap, platform::CGEventMaskBit(CGEventType::flagsChanged),
        [weak](CGEventType type, CGEvent& event) {
            if (const auto monitor = weak.lock()) return monitor->tapped(type, event);
            return CGEventTapVerdict::pass;
        });
    if (!tap) return false;  // no Input Monitoring access
    auto source = taps_->createRunLoopSource(tap);
    if (!source) {
        // release() cannot reach this tap, because eventTap_ is not set yet.
        tap->invalidate();
        return false;
    }
    eventTap_ = tap;
    runLoopSource_ = source;
    mainRunLoop_->addSource(source, RunLoop::Mode::commonModes);
    tap->enable(true);
    return true;
}

void KeyboardClutchMonitor::stop() {
    const auto self = shared_from_this();  // the report may release the owner's reference
    release();
    report(false);
}

void KeyboardClutchMonitor::release() {
    // Taken out first, so a start() from inside the report below keeps the tap it makes.
    auto source = std::exchange(runLoopSource_, nullptr);
    auto tap = std::exchange(eventTap_, nullptr);
    if (source) mainRunLoop_->removeSource(source, RunLoop::Mode::commonModes);
    if (tap) tap->invalidate();
}

void KeyboardClutchMonitor::report(bool pressed) {
    if (isPressed_ == pressed) return;
    // Stored before calling out, so a stop() from inside a pressed report sees true and sends its
    // own release.
    isPressed_ = pressed;
    if (onPressedChanged_) onPressedChanged_(pressed);
}

CGEventTapVerdict KeyboardClutchMonitor::tapped(CGEventType type, CGEvent& event) {
    if (type == CGEventType::tapDisabledByTimeout || type == CGEventType::tapDisabledByUserInput) {
        // Key-ups may have been missed while the tap was off.
        report(false);
        // The report may have stopped the monitor, which leaves eventTap_ null.
        if (eventTap_) eventTap_->enable(true);
        return CGEventTapVerdict::pass;
    }
    if (type == CGEventType::flagsChanged && shouldCapture_ && shouldCapture_()) {
        // The flags tell whether the clutch key is down, the key code which key changed. With left
        // Shift as the clutch and held, pressing Command gives down true but another key code, so
        // the event passes and the clutch stays pressed.
        const bool down = isDown(key_, event.flags());
        if (event.integerValueField(CGEventField::keyboardEventKeycode) == virtualKeyCode(key_)) {
            report(down);
            return CGEventTapVerdict::swallow;
        }
        if (down) return CGEventTapVerdict::pass;  // another modifier while the clutch is held
    }
    // Reached when capture is off, or when another key's event shows the clutch key up; a missed
    // release is thus made good at the next modifier event.
    report(false);
    return CGEventTapVerdict::pass;
}

}  // namespace quillcast
