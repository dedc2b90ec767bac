// What the updater service reports to the update checker: one value per framework callback that
// matters to the application. Plain value.
#pragma once

#include <string>

namespace quillcast {

struct UpdateServiceEvent {
    enum class Kind {
        available,        // text: the display version found
        failed,           // text: a message for the user
        canCheck,         // value
        automaticChecks,  // value
        userInterface,    // value: the framework's own interface is visible
        checking,
        finished,
        current,
        downloading,
        readyToInstall,
        cancelled,
    };

    Kind kind = Kind::finished;
    std::string text;
    bool value = false;

    static UpdateServiceEvent available(std::string version) {
        return {Kind::available, std::move(version), false};
    }
    static UpdateServiceEvent failed(std::string message) {
        return {Kind::failed, std::move(message), false};
    }
    static UpdateServiceEvent canCheck(bool value) { return {Kind::canCheck, {}, value}; }
    static UpdateServiceEvent automaticChecks(bool value) { return {Kind::automaticChecks, {}, value}; }
    static UpdateServiceEvent userInterface(bool value) { return {Kind::userInterface, {}, value}; }
    static UpdateServiceEvent of(Kind kind) { return {kind, {}, false}; }

    // "available(1.4.0)", "canCheck(true)", "finished": for logs and test output.
    std::string description() const;

    friend bool operator==(const UpdateServiceEvent&, const UpdateServiceEvent&) = default;
};

}  // namespace quillcast
