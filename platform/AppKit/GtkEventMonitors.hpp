// Local event monitors over one GTK window: the window's key presses and releases, turned into key-down,
// key-up and modifier-change events with the virtual key code of the key's position (ANSI layout) and
// the modifier flags, go through the monitors before the window's own widgets see them. A monitor that
// swallows an event keeps it from the window (a recorded key does not also type into the page); an
// event passed on reaches the window as GTK delivered it. Handlers run on the main thread, inside GTK's
// delivery of the key; a handler may remove any monitor or release this object, the window's backend
// or the window's owner. Main thread only, with GtkSession running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/AppKit/LocalEventMonitorList.hpp"
#include "platform/AppKit/NSEventMonitors.hpp"

namespace quillcast::platform {

class GtkEventMonitors final : public NSEventMonitors, public std::enable_shared_from_this<GtkEventMonitors> {
  public:
    // The key code of a key with no virtual key code of its own (no key of the ANSI layout has it).
    static constexpr std::uint16_t unknownKeyCode = 0xFFFF;

    static std::shared_ptr<GtkEventMonitors> make();
    ~GtkEventMonitors() override;
    GtkEventMonitors(const GtkEventMonitors&) = delete;
    GtkEventMonitors& operator=(const GtkEventMonitors&) = delete;

    // Watches the keys of `gtkWindow` (a GtkWindow*, referenced until detached), whose events are
    // addressed to `window` (held weakly). Replaces the window watched before. Nothing without GTK.
    void attach(void* gtkWindow, const std::shared_ptr<NSWindow>& window);
    void detach();

    // The virtual key code of a key position, from its hardware key code (an X11 or Wayland keycode:
    // the Linux input code plus 8); unknownKeyCode for a key the ANSI layout does not have.
    static std::uint16_t keyCode(std::uint16_t hardwareKeyCode);
    // Whether that virtual key code is a modifier key (Shift, Control, Option, Command, Caps Lock,
    // either side), whose presses and releases are modifier changes.
    static bool isModifierKey(std::uint16_t keyCode);
    // The modifier flag a modifier key holds down (0 for Caps Lock and non-modifiers).
    static std::uint64_t modifierFlag(std::uint16_t keyCode);

    std::size_t monitorCount() const { return monitors_.count(); }

    std::optional<Token> addLocalMonitor(NSEventMask mask, Handler handler) override;
    void removeMonitor(Token token) override;
    // The attached window while it lives and is key.
    std::shared_ptr<NSWindow> keyWindow() const override;

    struct Native;

  private:
    GtkEventMonitors();
    // Hands a key event of the window to the monitors installed when it arrives, in installation
    // order; whether the window still gets it.
    bool deliver(const NSEvent& event);

    LocalEventMonitorList monitors_;
    std::unique_ptr<Native> native_;
    std::weak_ptr<NSWindow> window_;
    // The hardware keys held down in the attached window, for telling repeats from presses; emptied
    // when the window loses focus, which may hide a release.
    std::set<std::uint16_t> heldKeys_;
};

}  // namespace quillcast::platform
