// An updater service for tests: records each start (with the automatic-check setting it was given),
// user-started check and setting write, and can be told to refuse its start.
#pragma once

#include <optional>
#include <vector>

#include "Quillcast_Mac/App/UpdatePolicyError.hpp"
#include "Quillcast_Mac/App/UpdateServicing.hpp"

namespace quillcast::testing {

class FakeUpdateService final : public UpdateServicing {
  public:
    void start(std::optional<bool> automaticChecks) override {
        starts.push_back(automaticChecks);
        if (failStart) throw UpdatePolicyError(failure);
    }
    void checkForUpdates() override { ++checks; }
    void setAutomaticallyChecks(bool value) override { automaticWrites.push_back(value); }

    bool failStart = false;
    UpdatePolicyError::Kind failure = UpdatePolicyError::Kind::invalidConfiguration;
    std::vector<std::optional<bool>> starts;
    int checks = 0;
    std::vector<bool> automaticWrites;
};

}  // namespace quillcast::testing
