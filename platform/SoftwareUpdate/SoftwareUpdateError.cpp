#include "platform/SoftwareUpdate/SoftwareUpdateError.hpp"

namespace quillcast::platform {

std::string_view SoftwareUpdateError::standardDescription(Code code) {
    switch (code) {
        case Code::noUpdateFound:
            return "You're up to date.";
        case Code::invalidConfiguration:
            return "The updater is not configured.";
        case Code::updateRefused:
            return "The update was refused.";
        case Code::feedUnavailable:
            return "The update information could not be downloaded.";
        case Code::feedSignatureInvalid:
            return "The update information is not signed correctly.";
        case Code::feedMalformed:
            return "The update information could not be read.";
        case Code::insecureURL:
            return "The update is not offered over a secure connection from the update server.";
        case Code::redirectedOffHost:
            return "The update server redirected to another server.";
        case Code::downloadTooLarge:
            return "The update is larger than announced.";
        case Code::downloadIncomplete:
            return "The update download is incomplete.";
        case Code::archiveSignatureInvalid:
            return "The update is not signed correctly.";
        case Code::installationCancelled:
            return "The installation was cancelled.";
        case Code::installationUnavailable:
            return "Updates are checked and verified here, but not installed.";
    }
    return "The update failed.";
}

}  // namespace quillcast::platform
