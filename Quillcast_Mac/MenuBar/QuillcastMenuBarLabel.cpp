/*
 * Supplies the label's picture and runs its first-appearance steps in order: ready callback,
 * stored flag, then setup.
 */
#include "Quillcast_Mac/MenuBar/QuillcastMenuBarLabel.hpp"

#include <string>

#include "Quillcast_Mac/MenuBar/MenuBarIcon.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast {

const std::shared_ptr<const platform::NSImage>& QuillcastMenuBarLabel::image() const {
    return menuBarIcon();
}

void QuillcastMenuBarLabel::appear() const {
    if (onReady) {
        // The copy keeps the callable alive if the call reassigns onReady.
        auto ready = onReady;
        ready();
    }
    if (defaults->boolean(initialSetupPresentedKey).value_or(false)) return;
    // Stored before the check below, so an appearance that shows no setup still uses up the single
    // chance.
    defaults->set(std::string(initialSetupPresentedKey), platform::PropertyList(true));
    if (!shouldPresentInitialSetup || !showSetup) return;
    platform::DispatchQueue::main()->async([show = showSetup] { show(); });
}

}  // namespace quillcast
