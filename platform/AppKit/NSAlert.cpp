/*
 * Records each alert, then gets its answer from the responder or, without one, from a line printed
 * to stderr.
 */
#include "platform/AppKit/NSAlert.hpp"

#include <cstdio>

namespace quillcast::platform {

namespace {

NSModalResponse printAndAnswerLast(const NSAlert& alert) {
    std::string text = "[alert] ";
    text.append(alert.messageText).append(" | ").append(alert.informativeText);
    // An alert without buttons counts as having one and answers 1000 + 0; three buttons answer
    // 1000 + 2 = 1002.
    const std::size_t count = alert.buttons.empty() ? 1 : alert.buttons.size();
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        text.append(" [").append(alert.buttons[i]).append("]");
    if (!alert.buttons.empty()) text.append(" -> ").append(alert.buttons.back());
    std::fprintf(stderr, "%s\n", text.c_str());
    return alertFirstButtonReturn + static_cast<NSModalResponse>(count - 1);
}

}  // namespace

AlertPresenter::AlertPresenter(Responder responder) : responder_(std::move(responder)) {}

const std::shared_ptr<AlertPresenter>& AlertPresenter::shared() {
    static const auto presenter = std::make_shared<AlertPresenter>();
    return presenter;
}

NSModalResponse AlertPresenter::runModal(const NSAlert& alert) {
    // Recorded before the responder runs, so the responder already finds this alert last in
    // shown().
    shown_.push_back(alert);
    if (responder_) {
        // The copy keeps the running function alive if it calls setResponder on this presenter.
        auto responder = responder_;
        return responder(alert);
    }
    return printAndAnswerLast(alert);
}

}  // namespace quillcast::platform
