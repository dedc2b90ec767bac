// The framework's own interface, reduced to the one question it puts to the user: what to do with a
// found update. This system shows no updater window: AnsweringUserDriver answers with a fixed choice
// (dismiss by default, which leaves the offer to the application's own settings page and menu), and
// tests may hold the reply. Main queue only.
#pragma once

#include <functional>

#include "platform/SoftwareUpdate/UpdaterDelegate.hpp"

namespace quillcast::platform {

class UpdateUserDriver {
  public:
    using Reply = std::function<void(UpdateUserChoice)>;
    virtual ~UpdateUserDriver() = default;
    // `reply` may run at once or later, at most once.
    virtual void showUpdateFound(const AppcastItem& item, UpdateUserState state, Reply reply) = 0;
};

class AnsweringUserDriver final : public UpdateUserDriver {
  public:
    explicit AnsweringUserDriver(UpdateUserChoice choice = UpdateUserChoice::dismiss) : choice_(choice) {}
    void showUpdateFound(const AppcastItem&, UpdateUserState, Reply reply) override { reply(choice_); }

  private:
    UpdateUserChoice choice_;
};

}  // namespace quillcast::platform
