// The menu-bar item's label: the `menuBarIcon` picture named "Quillcast" for accessibility, and its
// task. When the label is first shown the task calls onReady, then, only while the initial-setup flag
// ("Quillcast.initialSetupPresented") is unset, sets the flag at once and, when the setup should be
// shown, yields once to the main queue and calls showSetup. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "Quillcast_Mac/Input/PreferencesKey.hpp"
#include "platform/AppKit/NSImage.hpp"
#include "platform/Foundation/UserDefaults.hpp"

namespace quillcast {

struct QuillcastMenuBarLabel {
    static constexpr std::string_view initialSetupPresentedKey = PreferencesKey::initialSetupPresented;
    static constexpr std::string_view accessibilityLabel = "Quillcast";

    std::shared_ptr<platform::UserDefaults> defaults;  // holds didPresentInitialSetup
    bool shouldPresentInitialSetup = false;
    std::function<void()> onReady;
    std::function<void()> showSetup;

    // The picture the label shows: the process's menuBarIcon.
    const std::shared_ptr<const platform::NSImage>& image() const;

    // The label's task.
    void appear() const;
};

}  // namespace quillcast
