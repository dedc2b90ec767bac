// A usbmux daemon for tests, on a socket in a fresh temporary folder: it answers Listen, Connect and
// ListDevices with scripted Results, keeps a device table and broadcasts Attached and Detached to its
// listeners, can send bad packets or stop mid-packet, and bridges each accepted Connect to a tunnel
// that the test (or the simulated iPad) drives. Each client connection is served on a thread of its
// own; every member is thread-safe. The destructor stops the daemon and joins its threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Foundation/PropertyList.hpp"
#include "platform/Network/UnixStreamConnection.hpp"
#include "tests/support/LiveWaits.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast::peer {

// The daemon's end of one accepted Connect: a plain connected socket, blocking.
class FakeUSBMuxTunnel {
  public:
    explicit FakeUSBMuxTunnel(int fd) : fd_(fd) {}
    FakeUSBMuxTunnel(const FakeUSBMuxTunnel&) = delete;
    FakeUSBMuxTunnel& operator=(const FakeUSBMuxTunnel&) = delete;
    ~FakeUSBMuxTunnel();

    int fd() const { return fd_; }
    // False when the peer has gone (never SIGPIPE).
    bool writeAll(ByteView bytes);
    // Exactly `count` bytes, or nothing when the stream ends first or `timeoutSeconds` pass.
    std::optional<Bytes> readExact(std::size_t count, double timeoutSeconds = testing::liveWaitSeconds);
    // True when the peer closed its side within the time (the next read gives the end of the stream).
    bool waitForEnd(double timeoutSeconds = testing::liveWaitSeconds);
    void close();

  private:
    int fd_;
};

class FakeUSBMuxDaemon {
  public:
    using Dictionary = platform::PropertyList::Dictionary;
    struct Request {
        std::uint32_t tag;
        Dictionary message;
        std::string messageType() const;
    };
    // Bytes to write instead of the normal reply, given the request; `closeAfter` ends the connection.
    struct ScriptedReply {
        Bytes bytes;
        bool closeAfter = false;
    };
    using ReplyScript = std::function<ScriptedReply(const Request&)>;
    using ConnectHandler = std::function<void(std::int64_t deviceID, std::int64_t portNumber,
                                              std::shared_ptr<FakeUSBMuxTunnel> tunnel)>;

    // Listens on "<temporary folder>/usbmuxd".
    FakeUSBMuxDaemon();
    // Listens on `path` (the real daemon's path, in tests that stand in for it).
    explicit FakeUSBMuxDaemon(std::string path);
    ~FakeUSBMuxDaemon();
    FakeUSBMuxDaemon(const FakeUSBMuxDaemon&) = delete;
    FakeUSBMuxDaemon& operator=(const FakeUSBMuxDaemon&) = delete;

    const std::string& socketPath() const { return path_; }
    // Makes live connections to this daemon.
    std::function<std::shared_ptr<platform::UnixStreamConnection>()> opener() const;

    // One usbmux packet (tests build replies and bad input with it).
    static Bytes packet(std::uint32_t tag, const Dictionary& message, std::uint32_t version = 1,
                        std::uint32_t type = 8);
    static Bytes packetWithPayload(std::uint32_t tag, ByteView payload, std::uint32_t version = 1,
                                   std::uint32_t type = 8);

    // The "Number" answered to a message type (default 0); none sends a Result without "Number".
    void setResult(const std::string& messageType, std::optional<std::int64_t> number);
    void setReplyScript(const std::string& messageType, ReplyScript script);
    // Runs after each accepted Connect's success Result, on the connection's thread.
    void setConnectHandler(ConnectHandler handler);

    // Adds the device (Properties as given) and broadcasts Attached to every listener.
    void attach(std::int64_t deviceID, Dictionary properties);
    void detach(std::int64_t deviceID);
    // Any broadcast (tag 0), or raw bytes, to every listener.
    void broadcast(const Dictionary& message);
    void sendToListeners(ByteView bytes);
    // Closes every listener connection (the hub sees a loss).
    void dropListeners();
    // Stops accepting and closes every connection; the socket file is removed.
    void stop();

    std::vector<Request> requests() const;
    std::size_t listenerCount() const;
    std::size_t connectionCount() const;
    // Waits until the predicate on the daemon holds (true) or the time passes (false).
    bool waitUntil(const std::function<bool()>& predicate,
                   double timeoutSeconds = testing::liveWaitSeconds) const;

  private:
    void start();
    void acceptLoop();
    void serve(int fd);
    bool handle(int fd, const Request& request, bool& handedOff);
    bool writeLocked(int fd, ByteView bytes);

    testing::TemporaryDirectory folder_;
    std::string path_;
    int listenFd_ = -1;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::set<int> connections_;
    std::set<int> listeners_;
    std::vector<Request> requests_;
    std::map<std::string, std::optional<std::int64_t>> results_;
    std::map<std::string, ReplyScript> scripts_;
    ConnectHandler connectHandler_;
    std::map<std::int64_t, Dictionary> devices_;
};

}  // namespace quillcast::peer
