// What a wireless transport reports about a manual attempt, delivered with the attempt it belongs to:
// a pairing code to show (prompt), the end of the attempt with the failure to show when there is one
// (ended), or success with the trust key of the iPad (connected). A plain value, safe to copy between
// threads.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "Quillcast_Mac/Model/BluetoothPairingPrompt.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"

namespace quillcast {

struct ManualConnectionEvent {
    struct Prompt {
        BluetoothPairingPrompt prompt;
        friend bool operator==(const Prompt&, const Prompt&) = default;
    };
    struct Ended {
        std::optional<std::string> failure;  // nothing: ended without a message to show
        friend bool operator==(const Ended&, const Ended&) = default;
    };
    struct Connected {
        BluetoothTrustKey trustKey;
        friend bool operator==(const Connected&, const Connected&) = default;
    };

    std::variant<Prompt, Ended, Connected> value;

    static ManualConnectionEvent prompt(BluetoothPairingPrompt prompt) { return {Prompt{std::move(prompt)}}; }
    static ManualConnectionEvent ended(std::optional<std::string> failure = std::nullopt) {
        return {Ended{std::move(failure)}};
    }
    static ManualConnectionEvent connected(BluetoothTrustKey trustKey) {
        return {Connected{std::move(trustKey)}};
    }

    // The payload of case C, or null when the event is another case.
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value);
    }

    // Same case and equal payloads.
    friend bool operator==(const ManualConnectionEvent&, const ManualConnectionEvent&) = default;
};

}  // namespace quillcast
