// An open panel shown as a sheet on a window: the user picks one item, and the completion hears the
// response and the chosen item's URL later, on the main thread. The panel lives until its sheet ends.
// `live()` is GTK's file chooser, modal on the settings window, where GTK runs; elsewhere a panel that
// is cancelled at once. The scripted form keeps each request and its completion for a test to finish.
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/URL.hpp"

namespace quillcast::platform {

class NSWindow;

class NSOpenPanel {
  public:
    enum class ModalResponse { OK, cancel };
    static constexpr std::string_view applicationBundleType = "com.apple.application-bundle";

    struct Request {
        std::vector<std::string> allowedContentTypes;  // none: any item
        std::optional<URL> directoryURL;               // the folder shown first; none: the panel's own
        bool canChooseFiles = true;
        bool canChooseDirectories = false;
        bool allowsMultipleSelection = false;
    };
    // The response and, when confirmed, the chosen item (nothing when the panel gave none).
    using Completion = std::function<void(ModalResponse response, std::optional<URL> url)>;

    static std::shared_ptr<NSOpenPanel> live();

    virtual ~NSOpenPanel() = default;
    // Shows the panel on `window` and returns; `completion` runs once when the sheet ends.
    virtual void beginSheetModal(const Request& request, const std::shared_ptr<NSWindow>& window,
                                 Completion completion) = 0;
};

class ScriptedOpenPanel final : public NSOpenPanel {
  public:
    struct Sheet {
        Request request;
        std::weak_ptr<NSWindow> window;
        Completion completion;
    };

    void beginSheetModal(const Request& request, const std::shared_ptr<NSWindow>& window,
                         Completion completion) override {
        sheets.push_back({request, window, std::move(completion)});
    }
    // Ends the oldest open sheet with this answer; false when none is open.
    bool finish(ModalResponse response, std::optional<URL> url = std::nullopt) {
        if (sheets.empty()) return false;
        Sheet sheet = std::move(sheets.front());
        sheets.erase(sheets.begin());
        ++finished;
        if (sheet.completion) sheet.completion(response, std::move(url));
        return true;
    }

    std::vector<Sheet> sheets;  // open, oldest first
    int finished = 0;
};

}  // namespace quillcast::platform
