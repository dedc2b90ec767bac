// A modal save panel: the user picks where a file goes. The request names the title, the proposed file
// name, the allowed content types and the folder to start in; the answer is the chosen path, or nothing when
// the user cancels. The scripted form records each request and gives the answer a test set. Main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillcast::platform {

class NSSavePanel {
  public:
    struct Request {
        std::string title;
        std::string nameFieldStringValue;
        std::vector<std::string> allowedContentTypes;  // "public.plain-text" for plain text
        std::optional<std::string> directory;          // the folder the panel opens in
    };

    virtual ~NSSavePanel() = default;
    // Runs application-modal; the chosen file's path, or nothing when the user did not confirm.
    virtual std::optional<std::string> runModal(const Request& request) = 0;
};

class ScriptedSavePanel final : public NSSavePanel {
  public:
    std::optional<std::string> runModal(const Request& request) override {
        requests.push_back(request);
        return answer;
    }

    std::optional<std::string> answer;  // nothing: the user cancels
    std::vector<Request> requests;
};

}  // namespace quillcast::platform
