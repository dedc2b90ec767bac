// A process table configured by tests: this process's pid and, per pid, a start time and an optional
// executable path. Starting a process again under a used pid replaces the old entry, as pid reuse does.
// Thread-safe.
#pragma once

#include <map>
#include <mutex>

#include "platform/Foundation/ProcessTable.hpp"

namespace quillcast::platform {

class SimulatedProcessTable final : public ProcessTable {
  public:
    explicit SimulatedProcessTable(std::int32_t currentPID = 4242) : current_(currentPID) {}

    void setCurrentPID(std::int32_t pid);
    void start(std::int32_t pid, ProcessStartTime startTime, std::optional<std::string> executablePath = {});
    void exit(std::int32_t pid);

    std::int32_t currentPID() const override;
    std::optional<ProcessStartTime> startTime(std::int32_t pid) const override;
    std::optional<std::string> executablePath(std::int32_t pid) const override;

  private:
    struct Process {
        ProcessStartTime start;
        std::optional<std::string> path;
    };
    mutable std::mutex mutex_;
    std::int32_t current_;
    std::map<std::int32_t, Process> processes_;
};

}  // namespace quillcast::platform
