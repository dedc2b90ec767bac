// The menu-bar item's label and its task: when the label is first shown it calls onReady, then, only
// while the initial-setup flag ("Quillcast.initialSetupPresented") is unset, sets the flag and, when
// the setup should be shown, yields once to the main queue and calls showSetup. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/Foundation/UserDefaults.hpp"

namespace quillcast {

struct QuillcastMenuBarLabel {
    static constexpr std::string_view initialSetupPresentedKey = "Quillcast.initialSetupPresented";

    std::shared_ptr<platform::UserDefaults> defaults;  // holds didPresentInitialSetup
    bool shouldPresentInitialSetup = false;
    std::function<void()> onReady;
    std::function<void()> showSetup;

    // The label's task.
    void appear() const;
};

}  // namespace quillcast
