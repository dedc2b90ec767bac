// Watches the draw-clutch key through an active event tap at the head of the session's event stream,
// for modifier (flags-changed) events only. While `shouldCapture` answers true, the clutch key's own
// events are swallowed, so holding it does not also act as a modifier in other applications, and each
// change of its state goes to `onPressedChanged`; other modifiers pass. When the system switches the
// tap off, the key counts as released and the tap is switched on again.
//
// Owned by std::shared_ptr (make). Lives on the main thread: start, stop and the tap's callback (its
// source sits in the main run loop's common modes) all run there. The tap holds the monitor weakly, and
// the monitor keeps itself alive while it calls out, so `onPressedChanged` may stop, restart or release
// it.
#pragma once

#include <functional>
#include <memory>

#include "Quillcast_Mac/Input/DrawClutchKey.hpp"
#include "Quillcast_Mac/Input/KeyboardClutchMonitoring.hpp"
#include "platform/CoreGraphics/CGEventTap.hpp"
#include "platform/CoreGraphics/CGWindowServer.hpp"

namespace quillcast {

namespace platform {
class RunLoop;
class RunLoopSource;
}  // namespace platform

class KeyboardClutchMonitor final : public KeyboardClutchMonitoring,
                                    public std::enable_shared_from_this<KeyboardClutchMonitor> {
  public:
    using ShouldCapture = std::function<bool()>;
    using PressedChanged = std::function<void(bool pressed)>;
    using KeyProbe = std::function<bool(DrawClutchKey key)>;

    // `mainRunLoop` is the run loop of the main thread. An absent `shouldCapture` never captures.
    static std::shared_ptr<KeyboardClutchMonitor> make(std::shared_ptr<platform::CGEventTaps> taps,
                                                       std::shared_ptr<platform::RunLoop> mainRunLoop,
                                                       ShouldCapture shouldCapture,
                                                       PressedChanged onPressedChanged);
    // The coordinator's probe of whether a clutch key is physically down now: the HID system's state
    // of the key's virtual key code. Safe on any thread.
    static KeyProbe physicalKeyProbe(std::shared_ptr<const platform::CGWindowServer> windowServer);

    KeyboardClutchMonitor(const KeyboardClutchMonitor&) = delete;
    KeyboardClutchMonitor& operator=(const KeyboardClutchMonitor&) = delete;
    // Releases the tap without reporting anything.
    ~KeyboardClutchMonitor() override;

    // With the key already watched on a valid, enabled tap: true, nothing changes. Otherwise stops,
    // then makes the tap and its source; false (and nothing captured) when either cannot be made.
    bool start(DrawClutchKey key) override;
    void stop() override;

    DrawClutchKey key() const { return key_; }
    bool isPressed() const { return isPressed_; }

  private:
    struct Private {};

  public:
    KeyboardClutchMonitor(Private, std::shared_ptr<platform::CGEventTaps> taps,
                          std::shared_ptr<platform::RunLoop> mainRunLoop, ShouldCapture shouldCapture,
                          PressedChanged onPressedChanged);

  private:
    platform::CGEventTapVerdict tapped(platform::CGEventType type, platform::CGEvent& event);
    // Tells `onPressedChanged` when `pressed` differs from the last state told.
    void report(bool pressed);
    void release();

    const std::shared_ptr<platform::CGEventTaps> taps_;
    const std::shared_ptr<platform::RunLoop> mainRunLoop_;
    const ShouldCapture shouldCapture_;
    const PressedChanged onPressedChanged_;
    std::shared_ptr<platform::CGEventTap> eventTap_;
    std::shared_ptr<platform::RunLoopSource> runLoopSource_;
    DrawClutchKey key_ = DrawClutchKey::leftShift;
    bool isPressed_ = false;
};

}  // namespace quillcast
