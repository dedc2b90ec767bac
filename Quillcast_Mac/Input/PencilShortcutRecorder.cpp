#include "Quillcast_Mac/Input/PencilShortcutRecorder.hpp"

#include <utility>

#include "Quillcast_Mac/Input/PencilKeyCodes.hpp"
#include "platform/AppKit/NSWindow.hpp"

namespace quillcast {

using platform::NSEvent;
using platform::NSEventType;
using platform::NSWindow;

std::shared_ptr<PencilShortcutRecorder> PencilShortcutRecorder::make(
    std::shared_ptr<platform::NSEventMonitors> events, std::weak_ptr<Shell> shell) {
    return std::shared_ptr<PencilShortcutRecorder>(
        new PencilShortcutRecorder(std::move(events), std::move(shell)));
}

PencilShortcutRecorder::PencilShortcutRecorder(std::shared_ptr<platform::NSEventMonitors> events,
                                               std::weak_ptr<Shell> shell)
    : events_(std::move(events)), shell_(std::move(shell)) {}

PencilShortcutRecorder::~PencilShortcutRecorder() {
    if (!isRecording()) return;
    if (monitor_) events_->removeMonitor(*monitor_);
    tellShell(false);
}

PencilShortcutRecorder::Capture PencilShortcutRecorder::sendingTo(std::weak_ptr<PageSink> page,
                                                                  std::string id) {
    return [page = std::move(page), id = std::move(id)](std::optional<PencilChord> chord) {
        if (auto sink = page.lock()) sink->sendShortcutRecorded(chord, id);
    };
}

void PencilShortcutRecorder::tellShell(bool recording) const {
    if (auto shell = shell_.lock()) shell->setRecordingPencilShortcut(recording);
}

void PencilShortcutRecorder::start(const std::shared_ptr<NSWindow>& window, Capture capture) {
    const std::uint64_t start = ++starts_;
    stop();
    // The capture that stop ended started a recording of its own: that one stays, this one ends.
    if (starts_ != start || !window || !window->isKeyWindow()) {
        if (capture) capture(std::nullopt);
        return;
    }
    window_ = window;
    capture_ = std::move(capture);
    tellShell(true);
    std::weak_ptr<PencilShortcutRecorder> weak = weak_from_this();
    monitor_ = events_->addLocalMonitor(eventMask, [weak](const NSEvent& event) -> std::optional<NSEvent> {
        auto self = weak.lock();
        if (!self) return event;
        return self->handleEvent(event);
    });
    if (!monitor_) stop();
}

void PencilShortcutRecorder::stop() {
    if (!isRecording()) return;
    Capture pending = std::exchange(capture_, nullptr);
    recordedKey_.reset();
    if (monitor_) events_->removeMonitor(*std::exchange(monitor_, std::nullopt));
    window_.reset();
    tellShell(false);
    if (pending) pending(std::nullopt);
}

std::optional<NSEvent> PencilShortcutRecorder::handleEvent(const NSEvent& event) {
    auto window = window_.lock();
    if (!window || !window->isKeyWindow()) return event;
    auto target = event.window.lock();
    if (!target) target = events_->keyWindow();
    if (target != window) return event;

    const std::uint64_t modifiers = event.modifierFlags & modifierMask;
    switch (event.type) {
        case NSEventType::flagsChanged:
            // Every modifier is up after the chord was delivered: the recording is over.
            if (modifiers == 0 && !capture_) stop();
            return event;
        case NSEventType::keyUp:
            if (!recordedKey_ || *recordedKey_ != event.keyCode) return event;
            recordedKey_.reset();
            if (modifiers == 0) stop();
            return std::nullopt;
        case NSEventType::keyDown: {
            if (event.isARepeat && (capture_ || recordedKey_ == event.keyCode)) return std::nullopt;
            if (!capture_) return event;
            Capture capture = std::exchange(capture_, nullptr);
            recordedKey_ = event.keyCode;
            // The capture may stop, restart or release this recorder: nothing of it is touched after.
            capture(PencilKeyCodes::chord(event.keyCode, modifiers));
            return std::nullopt;
        }
        default:
            return event;
    }
}

}  // namespace quillcast
