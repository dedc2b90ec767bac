// Modal alerts: a message, an informative text and buttons in order; runModal answers the button chosen
// as 1000 for the first, 1001 for the second and so on. Linux shows no window: every alert is recorded,
// and the answer comes from the presenter's responder. The process's presenter prints the alert to
// stderr and answers its last button (the cautious "Later" of a two-button alert). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillcast::platform {

struct NSAlert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;  // none: one "OK"
    friend bool operator==(const NSAlert&, const NSAlert&) = default;
};

using NSModalResponse = long;
inline constexpr NSModalResponse alertFirstButtonReturn = 1000;
inline constexpr NSModalResponse alertSecondButtonReturn = 1001;

class AlertPresenter {
  public:
    using Responder = std::function<NSModalResponse(const NSAlert&)>;

    // An empty responder prints the alert and answers its last button.
    explicit AlertPresenter(Responder responder = {});
    static const std::shared_ptr<AlertPresenter>& shared();

    NSModalResponse runModal(const NSAlert& alert);
    const std::vector<NSAlert>& shown() const { return shown_; }
    void setResponder(Responder responder) { responder_ = std::move(responder); }

  private:
    Responder responder_;
    std::vector<NSAlert> shown_;
};

}  // namespace quillcast::platform
