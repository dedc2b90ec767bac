/*
 * Plays an iPad on a USB cable: it attaches a device to the fake daemon and turns each Connect the
 * Mac makes into a Tunnel with a reader thread. The reader records incoming frames and may answer
 * a Hello with device info, while the send methods build whole frames and write them to the latest
 * tunnel. The peer's mutex guards the tunnel list, counters and frames, and its condition variable
 * wakes the waiting methods; each tunnel has a lock of its own for writing. Sockets are shut down
 * first, so that a blocked reader ends, and readers are joined before the peer goes.
 */
#include "tests/peer/USBPeer.hpp"

#include <sys/socket.h>

#include <chrono>
#include <utility>

#include "Quillcast_Mac/Transports/USB/USBChannelFrame.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "shared/EventCodec.hpp"
#include "tests/peer/WiFiPeer.hpp"

namespace quillcast::peer {

using platform::PropertyList;

// One accepted Connect: its socket, the thread reading what the Mac sends, and the lock that keeps
// the iPad's frames whole when several threads send.
struct USBPeer::Tunnel {
    std::shared_ptr<FakeUSBMuxTunnel> socket;
    std::thread reader;
    std::mutex writing;
    bool ended = false;  // under the peer's mutex
};

Hello USBPeer::defaultHello() {
    Hello hello = WiFiPeer::defaultHello();  // the same iPad on every link
    hello.pencilType = PencilType::pro;
    return hello;
}

DeviceInfo USBPeer::defaultDeviceInfo() {
    return WiFiPeer::defaultDeviceInfo();
}

// Builds a full stroke from hover to hover, one event every 4 ms. With 2 moves and a start of 0
// that is seven events: enter at 0, hovering move at 4, tip down at 8, moves at 12 and 16, tip up
// at 20, exit at 24.
std::vector<PencilEvent> USBPeer::strokeEvents(const Stroke& stroke, std::uint32_t startMs) {
    std::vector<PencilEvent> out;
    std::uint32_t ms = startMs;
    auto add = [&](EventType type, EventFlags flags, float x, float y, float force) {
        out.emplace_back(type, EventFlags::flag1 | flags, x, y, force, stroke.altitude, stroke.azimuth, ms);
        ms += 4;
    };
    add(EventType::hoverEnter, {}, stroke.fromX, stroke.fromY, 0);
    add(EventType::move, EventFlags::flag8, stroke.fromX, stroke.fromY, 0);  // hovering
    add(EventType::tipDown, {}, stroke.fromX, stroke.fromY, stroke.peakForce / 4);
    // At least one move, as the count is the divisor below.
    const int moves = std::max(stroke.moves, 1);
    for (int i = 1; i <= moves; ++i) {
        const float along = static_cast<float>(i) / static_cast<float>(moves);
        const float rise = along <= 0.5f ? along * 2 : (1 - along) * 2;  // up to the peak halfway, down again
        // Force goes from a quarter of the peak up to the peak and back. With 4 moves and a peak
        // of 0.8 the moves carry 0.5, 0.8, 0.5 and 0.2. A single move lands at the end of the line
        // and carries only the quarter.
        add(EventType::move, {}, stroke.fromX + (stroke.toX - stroke.fromX) * along,
            stroke.fromY + (stroke.toY - stroke.fromY) * along,
            stroke.peakForce / 4 + (stroke.peakForce * 3 / 4) * rise);
    }
    add(EventType::tipUp, {}, stroke.toX, stroke.toY, 0);
    add(EventType::hoverExit, {}, stroke.toX, stroke.toY, 0);
    return out;
}

USBPeer::USBPeer(FakeUSBMuxDaemon& daemon, Options options) : daemon_(daemon), options_(std::move(options)) {
    // Set before the device is attached, so a Mac that dials as soon as it sees the device finds
    // the handler.
    daemon_.setConnectHandler([this](std::int64_t, std::int64_t, std::shared_ptr<FakeUSBMuxTunnel> tunnel) {
        connected(std::move(tunnel));
    });
    daemon_.attach(options_.deviceID, {{"ConnectionType", PropertyList("USB")},
                                       {"DeviceID", PropertyList(options_.deviceID)},
                                       {"SerialNumber", PropertyList(options_.serialNumber)},
                                       {"ConnectionSpeed", PropertyList(options_.connectionSpeed)}});
}

USBPeer::~USBPeer() {
    {
        std::unique_lock lock(mutex_);
        // Turns away Connects that arrive from now on, while the wait lets those already past the
        // check in connected() finish using this object.
        stopping_ = true;
        changed_.wait(lock,
                      [&] { return arriving_ == 0; });  // a Connect being answered on the daemon's thread
    }
    daemon_.setConnectHandler(nullptr);
    // The list also holds tunnels that a later Connect replaced, whose readers have not been
    // joined yet. They use this object, so each must end here; one joined by closeConnection() is
    // skipped.
    for (const auto& tunnel : tunnels_) {
        shutDown(*tunnel);
        if (tunnel->reader.joinable()) tunnel->reader.join();
    }
}

void USBPeer::connected(std::shared_ptr<FakeUSBMuxTunnel> socket) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // Counts a Connect in progress until the end of this method. The destructor and
        // waitForConnection() both wait for it to fall to 0.
        ++arriving_;
    }
    auto tunnel = std::make_shared<Tunnel>();
    tunnel->socket = std::move(socket);
    // Closes the tunnel's descriptor at once, and the daemon closes its own after this returns, so
    // the Mac sees an accepted connection that ends. Such a Connect is counted but gets no reader
    // and does not become the current tunnel.
    if (options_.closeOnConnect) tunnel->socket->close();
    if (!options_.closeOnConnect) tunnel->reader = std::thread([this, tunnel] { read(tunnel); });
    std::shared_ptr<Tunnel> replaced;
    {
        std::lock_guard lock(mutex_);
        if (!options_.closeOnConnect) {
            replaced = std::exchange(tunnel_, tunnel);
            tunnels_.push_back(tunnel);
        }
        ++connections_;
    }
    // Done after mutex_ is released, because shutDown() may have to wait for a write on the old
    // tunnel. The old reader then ends by itself and is joined in the destructor.
    if (replaced) shutDown(*replaced);  // the Mac dialled again: the old tunnel is over
    // Sent before arriving_ drops, so the greeting has already been written, or has failed, when
    // waitForConnection() returns.
    if (options_.greet && !options_.closeOnConnect) sendHello();
    std::lock_guard lock(mutex_);
    --arriving_;
    changed_.notify_all();
}

void USBPeer::read(std::shared_ptr<Tunnel> tunnel) {
    for (;;) {
        auto head = tunnel->socket->readExact(USBChannelFrameHeader::size, 3600);
        if (!head) break;
        auto header = USBChannelFrameHeader::decode(*head);
        // A size above 1 MiB ends the tunnel before any memory is set aside for it.
        if (!header || header->payloadSize > (1u << 20)) break;
        Bytes payload;
        if (header->payloadSize > 0) {
            auto body = tunnel->socket->readExact(header->payloadSize, testing::liveWaitSeconds);
            if (!body) break;
            payload = std::move(*body);
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded before the answer below, so a test that sees the device info finds the
            // Hello in frames().
            frames_.push_back({header->type, header->tag, std::move(payload)});
            changed_.notify_all();
        }
        if (header->type == rawValue(FrameType::hello) && options_.sendDeviceInfo) {
            auto info = platform::encodeJSON(options_.deviceInfo);
            USBChannelFrameHeader answer{rawValue(FrameType::deviceInfo), 0,
                                         static_cast<std::uint32_t>(info.size())};
            auto bytes = answer.encode();
            Bytes frame(bytes.begin(), bytes.end());
            frame.insert(frame.end(), info.begin(), info.end());
            // Written to this reader's own tunnel rather than through write(), which would pick
            // the current one, perhaps a newer connection.
            std::lock_guard lock(tunnel->writing);
            tunnel->socket->writeAll(frame);
        }
    }
    std::lock_guard lock(mutex_);
    tunnel->ended = true;
    changed_.notify_all();
}

void USBPeer::shutDown(Tunnel& tunnel) {
    // The lock keeps closeConnection() from closing the descriptor between the check and the call.
    // Shutting down wakes the reader but leaves the descriptor number valid while the reader still
    // uses it.
    std::lock_guard lock(tunnel.writing);
    if (tunnel.socket->fd() >= 0) ::shutdown(tunnel.socket->fd(), SHUT_RDWR);
}

std::shared_ptr<USBPeer::Tunnel> USBPeer::current() const {
    std::lock_guard lock(mutex_);
    return tunnel_;
}

bool USBPeer::write(ByteView bytes) {
    // Works on a shared copy of the pointer, so the tunnel stays alive if it is replaced
    // meanwhile, and a slow send does not hold mutex_ and block the reader from recording.
    auto tunnel = current();
    if (!tunnel) return false;
    std::lock_guard lock(tunnel->writing);
    return tunnel->socket->fd() >= 0 && tunnel->socket->writeAll(bytes);
}

bool USBPeer::sendFrame(std::uint32_t type, ByteView payload, std::uint32_t tag) {
    auto header = USBChannelFrameHeader{type, tag, static_cast<std::uint32_t>(payload.size())}.encode();
    Bytes frame(header.begin(), header.end());
    // Header and payload go out in one write under one lock, so frames from other threads cannot
    // land between them.
    frame.insert(frame.end(), payload.begin(), payload.end());
    return write(frame);
}

bool USBPeer::sendHello(const Hello& hello) {
    auto encoded = hello.encode();
    return sendFrame(FrameType::hello, encoded);
}

bool USBPeer::sendEvents(const std::vector<PencilEvent>& events) {
    Bytes payload;
    // Records of fixed size follow one another with no count in front; an empty list sends a frame
    // without payload.
    payload.reserve(events.size() * EventCodec::size);
    for (const auto& event : events) {
        auto record = EventCodec::encode(event);
        payload.insert(payload.end(), record.begin(), record.end());
    }
    return sendFrame(FrameType::events, payload);
}

bool USBPeer::sendDeviceInfo(const DeviceInfo& info) {
    return sendFrame(FrameType::deviceInfo, platform::encodeJSON(info));
}

bool USBPeer::sendStroke(const Stroke& stroke) {
    // One frame for each event, sent without waiting: the 4 ms steps exist only in the timestamps.
    // Stops at the first frame that fails, so a stroke may be cut short.
    for (const auto& event : strokeEvents(stroke))
        if (!sendEvents({event})) return false;
    return true;
}

bool USBPeer::sendRaw(ByteView bytes) {
    return write(bytes);
}

void USBPeer::closeConnection() {
    std::shared_ptr<Tunnel> tunnel;
    {
        std::lock_guard lock(mutex_);
        // Taken out first, so sends from other threads now return false. The socket is closed only
        // after the reader has been joined, as it may still be reading from the descriptor. Must
        // not be called on the reader's own thread.
        tunnel = std::exchange(tunnel_, nullptr);
    }
    if (!tunnel) return;
    shutDown(*tunnel);
    if (tunnel->reader.joinable()) tunnel->reader.join();
    std::lock_guard lock(tunnel->writing);
    tunnel->socket->close();
}

bool USBPeer::waitForConnection(double seconds) const {
    std::unique_lock lock(mutex_);
    // The count covers the peer's whole life, so an earlier connection satisfies this at once,
    // even one that has since closed.
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return connections_ > 0 && arriving_ == 0; });
}

std::size_t USBPeer::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool USBPeer::waitForClose(double seconds) const {
    std::unique_lock lock(mutex_);
    // Looks at the current tunnel, so it is for an end that the Mac causes; after
    // closeConnection() there is none and this waits out its time and returns false.
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return tunnel_ && tunnel_->ended; });
}

std::vector<USBPeer::Frame> USBPeer::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

bool USBPeer::waitForFrame(FrameType type, double seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        // Searches everything recorded so far, so a frame that arrived before the call counts too.
        for (const auto& frame : frames_)
            if (frame.type == rawValue(type)) return true;
        return false;
    });
}

}  // namespace quillcast::peer
