/*
 * Binds the service interface to the XDG autostart implementation and gives statuses their
 * printable names.
 */
#include "platform/ServiceManagement/SMAppService.hpp"

#include "platform/ServiceManagement/AutostartAppService.hpp"

namespace quillcast::platform {

std::shared_ptr<SMAppService> SMAppService::mainApp() {
    return AutostartAppService::forCurrentProcess();
}

std::string_view statusName(SMAppService::Status status) {
    switch (status) {
        case SMAppService::Status::notRegistered:
            return "notRegistered";
        case SMAppService::Status::enabled:
            return "enabled";
        case SMAppService::Status::requiresApproval:
            return "requiresApproval";
        case SMAppService::Status::notFound:
            return "notFound";
    }
    // Reached only by a value outside the enumeration. Without a default label, compilers can warn
    // when a new status lacks a case.
    return "unknown";
}

}  // namespace quillcast::platform
