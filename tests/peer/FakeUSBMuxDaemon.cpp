/*
 * Serves usbmux clients on a Unix socket: acceptLoop() gives each connection a thread running
 * serve(), which reads one packet at a time, records it and lets handle() write the reply. A
 * packet is a 16-byte header followed by a property list. One mutex guards the tables and is also
 * held while replies and broadcasts are written, so packets from different threads do not mix on a
 * socket. A Connect that succeeds ends the packet loop, and the same socket carries on as a raw
 * tunnel through a duplicated descriptor. stop() wakes the blocked threads by shutting the sockets
 * down and then joins them.
 */
#include "tests/peer/FakeUSBMuxDaemon.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "shared/ByteCoding.hpp"

namespace quillcast::peer {

using platform::PropertyList;

FakeUSBMuxTunnel::~FakeUSBMuxTunnel() {
    close();
}

void FakeUSBMuxTunnel::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close() harmless, so the destructor may follow an explicit call.
    fd_ = -1;
}

namespace {
// Writes every byte (blocking); false when the peer has gone. Never raises SIGPIPE.
bool sendAll(int fd, ByteView bytes) {
    // The kernel may take only part of the bytes at a time, so the loop goes on from what was
    // sent.
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace

bool FakeUSBMuxTunnel::writeAll(ByteView bytes) {
    return sendAll(fd_, bytes);
}

namespace {
// Also true when the peer has closed or the socket failed, since poll reports those as well; the
// recv that follows tells them apart. A poll interrupted by a signal starts again with the whole
// timeout.
bool waitReadable(int fd, double timeoutSeconds) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000));
    } while (r < 0 && errno == EINTR);
    return r > 0;
}
}  // namespace

// The timeout applies to each wait for more bytes, not to the whole read. Bytes already taken are
// lost when it gives up. A count of 0 returns an empty value without touching the socket, as for a
// packet with no payload.
std::optional<Bytes> FakeUSBMuxTunnel::readExact(std::size_t count, double timeoutSeconds) {
    Bytes out(count);
    std::size_t done = 0;
    while (done < count) {
        if (!waitReadable(fd_, timeoutSeconds)) return std::nullopt;
        ssize_t n = ::recv(fd_, out.data() + done, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return out;
}

// Reads and discards whatever still arrives until the stream ends, so it must not be used while
// those bytes matter. A receive error counts as the end too, and each byte received starts the
// timeout again.
bool FakeUSBMuxTunnel::waitForEnd(double timeoutSeconds) {
    std::uint8_t byte;
    for (;;) {
        if (!waitReadable(fd_, timeoutSeconds)) return false;
        ssize_t n = ::recv(fd_, &byte, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
    }
}

// Empty when the key is missing or its value is not a string; handle() then answers it like an
// unknown type, with the default Result.
std::string FakeUSBMuxDaemon::Request::messageType() const {
    auto found = message.find("MessageType");
    const std::string* text = found == message.end() ? nullptr : found->second.string();
    return text ? *text : std::string();
}

FakeUSBMuxDaemon::FakeUSBMuxDaemon() : folder_("quillcast-usbmuxd"), path_(folder_.path() + "/usbmuxd") {
    start();
}

FakeUSBMuxDaemon::FakeUSBMuxDaemon(std::string path) : path_(std::move(path)) {
    start();
}

FakeUSBMuxDaemon::~FakeUSBMuxDaemon() {
    stop();
}

void FakeUSBMuxDaemon::start() {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte is left alone so that the path stays zero-terminated in the zero-filled
    // address. A socket file left from an earlier run is removed next, as bind fails on an
    // existing path.
    std::memcpy(address.sun_path, path_.data(), std::min(path_.size(), sizeof(address.sun_path) - 1));
    ::unlink(path_.c_str());
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        if (listenFd_ >= 0) ::close(listenFd_);
        // With no descriptor and no accept thread, stop() skips both and still works after a
        // failed start.
        listenFd_ = -1;
        return;
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

std::function<std::shared_ptr<platform::UnixStreamConnection>()> FakeUSBMuxDaemon::opener() const {
    // Captures a copy of the path rather than the daemon, so the function may outlive it.
    return [path = path_] { return platform::UnixStreamConnection::live(path); };
}

Bytes FakeUSBMuxDaemon::packetWithPayload(std::uint32_t tag, ByteView payload, std::uint32_t version,
                                          std::uint32_t type) {
    Bytes out;
    ByteWriter writer(out);
    // The length counts the header too: a payload of 100 bytes is announced as 116, and serve()
    // takes the 16 off again.
    writer.writeU32(static_cast<std::uint32_t>(payload.size() + 16));
    writer.writeU32(version);
    writer.writeU32(type);
    writer.writeU32(tag);
    writer.writeBytes(payload);
    return out;
}

Bytes FakeUSBMuxDaemon::packet(std::uint32_t tag, const Dictionary& message, std::uint32_t version,
                               std::uint32_t type) {
    return packetWithPayload(tag, PropertyList(message).encodeXML(), version, type);
}

void FakeUSBMuxDaemon::setResult(const std::string& messageType, std::optional<std::int64_t> number) {
    std::lock_guard lock(mutex_);
    // An entry holding no number differs from no entry: the first sends a Result without "Number",
    // the second the default 0.
    results_[messageType] = number;
}

void FakeUSBMuxDaemon::setReplyScript(const std::string& messageType, ReplyScript script) {
    std::lock_guard lock(mutex_);
    scripts_[messageType] = std::move(script);
}

void FakeUSBMuxDaemon::setConnectHandler(ConnectHandler handler) {
    std::lock_guard lock(mutex_);
    connectHandler_ = std::move(handler);
}

// The caller must hold mutex_, which keeps each packet whole on the socket.
bool FakeUSBMuxDaemon::writeLocked(int fd, ByteView bytes) {
    return sendAll(fd, bytes);
}

void FakeUSBMuxDaemon::attach(std::int64_t deviceID, Dictionary properties) {
    Dictionary message{{"MessageType", PropertyList("Attached")},
                       {"DeviceID", PropertyList(deviceID)},
                       {"Properties", PropertyList(std::move(properties))}};
    {
        std::lock_guard lock(mutex_);
        // Keeps the complete Attached message, so a later Listen replays it as it is and
        // ListDevices takes its Properties from it. The lock is released before broadcast(), which
        // takes the same mutex.
        devices_[deviceID] = message;
    }
    broadcast(message);
}

void FakeUSBMuxDaemon::detach(std::int64_t deviceID) {
    {
        std::lock_guard lock(mutex_);
        devices_.erase(deviceID);
    }
    broadcast(Dictionary{{"MessageType", PropertyList("Detached")}, {"DeviceID", PropertyList(deviceID)}});
}

void FakeUSBMuxDaemon::broadcast(const Dictionary& message) {
    sendToListeners(packet(0, message));
}

void FakeUSBMuxDaemon::sendToListeners(ByteView bytes) {
    std::lock_guard lock(mutex_);
    for (int fd : listeners_) writeLocked(fd, bytes);
}

void FakeUSBMuxDaemon::dropListeners() {
    std::lock_guard lock(mutex_);
    // Shut down, not closed: the descriptor belongs to the serve() thread, whose blocked read now
    // ends and which closes it on leaving.
    for (int fd : listeners_) ::shutdown(fd, SHUT_RDWR);
    listeners_.clear();
    changed_.notify_all();
}

void FakeUSBMuxDaemon::stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        // A tunnel's duplicate refers to the same socket, so this ends handed-over tunnels as
        // well. Must not be reached from a connection's own thread, which would then join itself.
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    // Once the accept thread is gone, no worker can be added, so the list taken below is complete.
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    {
        std::lock_guard lock(mutex_);
        workers = std::move(workers_);
    }
    // Joined without the lock, because each serve() needs it to remove its connection before it
    // returns.
    for (auto& worker : workers) worker.join();
    ::unlink(path_.c_str());
}

std::vector<FakeUSBMuxDaemon::Request> FakeUSBMuxDaemon::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeUSBMuxDaemon::listenerCount() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

std::size_t FakeUSBMuxDaemon::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

bool FakeUSBMuxDaemon::waitUntil(const std::function<bool()>& predicate, double timeoutSeconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // The predicate runs without the lock, since it usually calls members such as requests() that
    // take it. A change between the check and the wait can be missed, so the wait lasts 5 ms at
    // most before the next check.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

void FakeUSBMuxDaemon::acceptLoop() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard lock(mutex_);
        // Checked under the lock that stop() sets it under, so a connection is either in
        // connections_ for stop() to shut down or closed here.
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.insert(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
        changed_.notify_all();
    }
}

void FakeUSBMuxDaemon::serve(int fd) {
    FakeUSBMuxTunnel reader(fd);  // blocking reads; closes the descriptor on leaving (a tunnel has a dup)
    bool handedOff = false;
    for (;;) {
        auto header = reader.readExact(16, 3600);
        if (!header) break;
        ByteReader fields(*header);
        std::uint32_t length = *fields.readU32();
        fields.skip(8);
        std::uint32_t tag = *fields.readU32();
        // The lower bound keeps length - 16 from wrapping round to a huge unsigned size; the upper
        // one limits a payload to just under 1 MiB.
        if (length < 16 || length > (1u << 20)) break;
        auto payload = reader.readExact(length - 16, testing::liveWaitSeconds);
        if (!payload) break;
        auto parsed = PropertyList::decode(*payload);
        if (!parsed || !parsed->dictionary()) break;
        Request request{tag, *parsed->dictionary()};
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply goes out, so a client that has its answer finds the
            // request in requests().
            requests_.push_back(request);
            changed_.notify_all();
        }
        if (!handle(fd, request, handedOff) || handedOff) break;
    }
    // This lock is released before `reader` closes the descriptor. The number is thus out of both
    // sets before the system can give it to a new connection.
    std::lock_guard lock(mutex_);
    connections_.erase(fd);
    listeners_.erase(fd);
    changed_.notify_all();
}

// Returns false to end the connection; `handedOff` ends the packet loop because the bytes that
// follow belong to the tunnel.
bool FakeUSBMuxDaemon::handle(int fd, const Request& request, bool& handedOff) {
    std::string type = request.messageType();
    std::unique_lock lock(mutex_);
    auto script = scripts_.find(type);
    if (script != scripts_.end()) {
        // A script replaces the whole handling: a scripted Listen registers no listener and a
        // scripted Connect opens no tunnel. It runs with mutex_ held, so it must not call members
        // that lock it.
        ScriptedReply reply = script->second(request);
        writeLocked(fd, reply.bytes);
        return !reply.closeAfter;
    }
    if (type == "ListDevices") {
        PropertyList::Array list;
        for (const auto& [id, message] : devices_) {
            Dictionary entry{{"DeviceID", PropertyList(id)}};
            if (auto* properties = message.at("Properties").dictionary())
                entry["Properties"] = PropertyList(*properties);
            list.push_back(PropertyList(std::move(entry)));
        }
        return writeLocked(fd,
                           packet(request.tag, Dictionary{{"DeviceList", PropertyList(std::move(list))}}));
    }
    std::optional<std::int64_t> number = 0;
    if (auto found = results_.find(type); found != results_.end()) number = found->second;
    Dictionary result{{"MessageType", PropertyList("Result")}};
    if (number) result["Number"] = PropertyList(*number);
    if (!writeLocked(fd, packet(request.tag, result))) return false;
    // An absent number also differs from 0, so a Result without "Number" starts neither a Listen
    // nor a tunnel; the connection stays open for further requests.
    if (number != 0) return true;
    if (type == "Listen") {
        // Registered and brought up to date under the lock that covered the Result, so the client
        // sees the Result first, then the known devices, then later broadcasts.
        listeners_.insert(fd);
        for (const auto& [id, message] : devices_) writeLocked(fd, packet(0, message));
        changed_.notify_all();
        return true;
    }
    if (type == "Connect") {
        auto handler = connectHandler_;
        // A missing or non-integer DeviceID or PortNumber becomes -1; the port is otherwise passed
        // on just as the message has it, with no byte swap.
        std::int64_t device =
            request.message.count("DeviceID") ? request.message.at("DeviceID").integer().value_or(-1) : -1;
        std::int64_t port = request.message.count("PortNumber")
                                ? request.message.at("PortNumber").integer().value_or(-1)
                                : -1;
        // The handler may take long or call the daemon's own members, so it runs without the lock,
        // on a copy taken while it was held.
        lock.unlock();
        if (handler) {
            int tunnelFd = ::dup(fd);
            handler(device, port, std::make_shared<FakeUSBMuxTunnel>(tunnelFd));
            handedOff = true;
        } else {
            // Nobody takes the tunnel: keep it open, silent, until the client or stop() ends it.
            FakeUSBMuxTunnel(::dup(fd)).waitForEnd(3600);
            handedOff = true;
        }
    }
    return true;
}

}  // namespace quillcast::peer
