/*
 * Answers process queries from a map keyed by pid, with one mutex held for the length of each
 * call.
 */
#include "platform/Foundation/SimulatedProcessTable.hpp"

namespace quillcast::platform {

void SimulatedProcessTable::setCurrentPID(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    // Independent of the map: the current pid has no start time or path until start() is called
    // for it.
    current_ = pid;
}

void SimulatedProcessTable::start(std::int32_t pid, ProcessStartTime startTime,
                                  std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    processes_[pid] = Process{startTime, std::move(path)};
}

void SimulatedProcessTable::exit(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    // Erasing an unknown pid does nothing.
    processes_.erase(pid);
}

std::int32_t SimulatedProcessTable::currentPID() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::optional<ProcessStartTime> SimulatedProcessTable::startTime(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    auto it = processes_.find(pid);
    if (it == processes_.end()) return std::nullopt;
    return it->second.start;
}

std::optional<std::string> SimulatedProcessTable::executablePath(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    auto it = processes_.find(pid);
    if (it == processes_.end()) return std::nullopt;
    // Empty also for a known process started without a path; startTime() tells the two cases
    // apart.
    return it->second.path;
}

}  // namespace quillcast::platform
