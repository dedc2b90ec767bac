/*
 * Builds an application identity from a pid and the start time the process table reports for it.
 */
#include "Quillcast_Mac/Input/PencilActivationRecords.hpp"

#include "platform/Foundation/ProcessTable.hpp"

namespace quillcast {

std::optional<PencilActivationRecords::ApplicationIdentity>
PencilActivationRecords::ApplicationIdentity::ofProcess(const platform::ProcessTable& processes,
                                                        std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    auto start = processes.startTime(pid);
    // The presence test must come first because the others dereference `start`; 999999
    // microseconds passes, 1000000 does not.
    if (!start || start->seconds == 0 || start->microseconds >= 1'000'000) return std::nullopt;
    return ApplicationIdentity{pid, start->seconds, start->microseconds};
}

}  // namespace quillcast
