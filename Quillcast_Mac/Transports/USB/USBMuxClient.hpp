// One usbmux connection as a client: numbered requests with completions, broadcasts, and the read
// loop that cuts the daemon's packets. Used by the hub (Listen and broadcasts) and by each dial
// (Connect, after which the stream is released to the frame channel). Bound to one serial queue: every
// call, completion and broadcast happens on it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Quillcast_Mac/Transports/USB/USBMuxError.hpp"
#include "Quillcast_Mac/Transports/USB/USBMuxPacket.hpp"
#include "platform/Dispatch/DispatchWorkItem.hpp"
#include "platform/Foundation/PropertyList.hpp"
#include "platform/Network/UnixStreamConnection.hpp"

namespace quillcast {

namespace platform {
class DispatchQueue;
}

// The keys every request carries besides "MessageType": the bundle's name and version, read once.
struct USBMuxClientIdentity {
    std::optional<std::string> progName;             // "ProgName": CFBundleName
    std::optional<std::string> clientVersionString;  // "ClientVersionString": CFBundleVersion

    // From BundleInfo::main(), read once per process.
    static const USBMuxClientIdentity& main();
};

class USBMuxClient : public std::enable_shared_from_this<USBMuxClient> {
  public:
    using Dictionary = platform::PropertyList::Dictionary;
    // The reply's message, or the error that failed the request.
    using Completion = std::function<void(const std::optional<USBMuxError>& error, const Dictionary& reply)>;
    using BroadcastHandler = std::function<void(const Dictionary& message)>;
    using FailureHandler = std::function<void(const USBMuxError& error)>;

    // How long the daemon has to answer a request. A daemon that took the request and stays silent
    // fails the connection then, with ETIMEDOUT, as any other failure does.
    static constexpr double replyDeadlineSeconds = 5.0;

    // A client over an unstarted connection; start() starts it on `queue`.
    static std::shared_ptr<USBMuxClient> make(std::shared_ptr<platform::UnixStreamConnection> connection,
                                              std::shared_ptr<platform::DispatchQueue> queue,
                                              USBMuxClientIdentity identity);
    ~USBMuxClient();

    // The failure of a Result: none for "Number" 0, else the Result's error.
    static std::optional<USBMuxError> resultError(const Dictionary& reply);

    // Read packets continuously (the hub), not only while requests wait for replies (a dial). May be
    // set before or after start().
    void setKeepsReading(bool keepsReading);
    void setBroadcastHandler(BroadcastHandler handler);
    // Called once when the connection fails or the daemon sends something outside the protocol
    // (after every pending completion got the error); not called for cancel().
    void setFailureHandler(FailureHandler handler);

    void start();
    // Replaces replyDeadlineSeconds for the requests sent from now on (tests on live sockets).
    void setReplyDeadline(double seconds) { replyDeadline_ = seconds; }
    // Sends `keys` with "MessageType" and the identity's keys merged in (those win on a clash). After a
    // failure the completion gets that error at once (on the queue, never inside this call).
    void send(const std::string& messageType, Dictionary keys, Completion completion);
    // Stops the client and gives its connection away with no read outstanding; bytes that followed the
    // last reply are still in the connection. REQUIRES: no request is pending.
    std::shared_ptr<platform::UnixStreamConnection> releaseConnection();
    // Closes the connection; pending requests complete with ECANCELED.
    void cancel();

    const std::optional<USBMuxError>& failure() const { return failure_; }
    std::size_t pendingCount() const { return pending_.size(); }

  private:
    USBMuxClient(std::shared_ptr<platform::UnixStreamConnection> connection,
                 std::shared_ptr<platform::DispatchQueue> queue, USBMuxClientIdentity identity);
    void readIfNeeded();
    void received(Bytes content, bool isComplete, const std::optional<platform::NWError>& error);
    void dispatch(USBMuxPacket packet);
    void fail(const USBMuxError& error, bool report);
    void completeLater(Completion completion, const USBMuxError& error);

    std::shared_ptr<platform::UnixStreamConnection> connection_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    USBMuxClientIdentity identity_;
    USBMuxPacketReader reader_;
    void dropDeadline(std::uint32_t tag);
    void replyOverdue(std::uint32_t tag);

    std::map<std::uint32_t, Completion> pending_;
    std::map<std::uint32_t, std::shared_ptr<platform::DispatchWorkItem>> deadlines_;
    double replyDeadline_ = replyDeadlineSeconds;
    std::uint32_t lastTag_ = 0;
    bool started_ = false;
    bool keepsReading_ = false;
    bool reading_ = false;
    bool released_ = false;
    std::optional<USBMuxError> failure_;
    BroadcastHandler broadcastHandler_;
    FailureHandler failureHandler_;
};

}  // namespace quillcast
