// Where one transport's link to the iPad stands, as the transport reports it to the coordinator:
// connected (with the device name), error (with a user-facing message), disconnected, discovering or
// handshaking. A plain value, safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillcast {

class ConnectionState {
  public:
    enum class Kind : std::uint8_t { connected, error, disconnected, discovering, handshaking };

    // Disconnected.
    ConnectionState() = default;

    static ConnectionState connected(std::string deviceName) {
        return {Kind::connected, std::move(deviceName)};
    }
    static ConnectionState error(std::string message) { return {Kind::error, std::move(message)}; }
    static ConnectionState disconnected() { return {Kind::disconnected, {}}; }
    static ConnectionState discovering() { return {Kind::discovering, {}}; }
    static ConnectionState handshaking() { return {Kind::handshaking, {}}; }

    Kind kind() const { return kind_; }
    bool isConnected() const { return kind_ == Kind::connected; }
    // The payload of a connected state; nothing for the other cases.
    std::optional<std::string> deviceName() const;
    // The payload of an error state; nothing for the other cases.
    std::optional<std::string> errorMessage() const;

    // "connected (<name>)", "error (<message>)", "disconnected", "discovering" or "handshaking".
    std::string diagnosticDescription() const;

    // Same case and, for connected and error, the same text (byte for byte).
    friend bool operator==(const ConnectionState&, const ConnectionState&) = default;

  private:
    ConnectionState(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_ = Kind::disconnected;
    std::string text_;  // the device name or the message; empty for the cases without a payload
};

}  // namespace quillcast
