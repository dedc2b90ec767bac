// The simulated iPad's USB side: one iPad on the fake usbmux daemon's cable that answers each Connect
// to the app's port and speaks the channel's frames on the tunnel. On connecting it says Hello (unless
// told to stay silent or to close at once) and sends its device info once the Mac's Hello arrived; it
// sends events encoded as the iPad encodes them (a whole pencil stroke in one call), device info, USB
// trust records and any raw bytes; and it records every frame the Mac sends. Thread-safe: the daemon's
// threads call it, and so may the test or the demo program.
//
//   peer::FakeUSBMuxDaemon daemon;                  // the Mac dials daemon.socketPath()
//   peer::USBPeer ipad(daemon);                     // attached; answers Connect, says Hello
//   ipad.waitForFrame(FrameType::hello);            // the Mac's Hello came back
//   ipad.sendStroke();                              // hover, touch, moves with force and tilt, lift
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared/DeviceInfo.hpp"
#include "shared/FrameType.hpp"
#include "shared/Hello.hpp"
#include "shared/PencilEvent.hpp"
#include "tests/peer/FakeUSBMuxDaemon.hpp"
#include "tests/support/LiveWaits.hpp"

namespace quillcast::peer {

class USBPeer {
  public:
    struct Options {
        std::int64_t deviceID = 1;
        std::string serialNumber = "QUILLCAST-SIM-IPAD";
        std::int64_t connectionSpeed = 480'000'000;  // bits per second
        bool greet = true;                           // Hello on connecting; false: silent until told
        bool sendDeviceInfo = true;                  // device info after the Mac's Hello
        bool closeOnConnect = false;                 // each tunnel closed at once (the app quit)
        Hello hello = defaultHello();
        DeviceInfo deviceInfo = defaultDeviceInfo();
    };
    // A straight pencil stroke in unit coordinates: the force rises to `peakForce` halfway and falls.
    struct Stroke {
        float fromX = 0.25f, fromY = 0.25f, toX = 0.75f, toY = 0.5f;
        int moves = 8;
        float peakForce = 0.8f;
        float altitude = 1.0f;  // radians
        float azimuth = 0.5f;   // radians
    };
    struct Frame {
        std::uint32_t type;
        std::uint32_t tag;
        Bytes payload;
        friend bool operator==(const Frame&, const Frame&) = default;
    };

    static Hello defaultHello();            // version 2, iPad side, 1180 x 820 points, pro pencil
    static DeviceInfo defaultDeviceInfo();  // "iPad13,4", 256 GB, 26.0, 80 %, charging
    // The stroke's samples: hover enter, a hover move, touch down, the moves, lift, hover exit; each
    // from the pencil, 4 ms apart from `startMs`.
    static std::vector<PencilEvent> strokeEvents(const Stroke& stroke, std::uint32_t startMs = 1000);

    // Attaches the iPad to `daemon` (with its serial number and speed) and answers its Connects.
    // REQUIRES: the daemon outlives the peer; one peer per daemon.
    USBPeer(FakeUSBMuxDaemon& daemon, Options options);
    explicit USBPeer(FakeUSBMuxDaemon& daemon) : USBPeer(daemon, Options{}) {}
    // Closes the tunnel and joins its reader.
    ~USBPeer();
    USBPeer(const USBPeer&) = delete;
    USBPeer& operator=(const USBPeer&) = delete;

    // Until the Mac connected (true) or the time passed.
    bool waitForConnection(double seconds = testing::liveWaitSeconds) const;
    std::size_t connectionCount() const;
    // Until the Mac closed the current tunnel (true) or the time passed.
    bool waitForClose(double seconds = testing::liveWaitSeconds) const;

    // --- Sending on the current tunnel; each false without one or when the Mac has gone.
    bool sendFrame(std::uint32_t type, ByteView payload, std::uint32_t tag = 0);
    bool sendFrame(FrameType type, ByteView payload) { return sendFrame(rawValue(type), payload); }
    bool sendHello(const Hello& hello);
    bool sendHello() { return sendHello(options_.hello); }
    // One events frame holding every event, in order.
    bool sendEvents(const std::vector<PencilEvent>& events);
    bool sendDeviceInfo(const DeviceInfo& info);
    bool sendTrust(ByteView record) { return sendFrame(FrameType::usbTrust, record); }
    // One events frame per sample of the stroke.
    bool sendStroke(const Stroke& stroke);
    bool sendStroke() { return sendStroke(Stroke{}); }
    // Bytes as they are, for malformed or oversize frames.
    bool sendRaw(ByteView bytes);
    // Closes the current tunnel (the iPad goes away) and waits for its reader.
    void closeConnection();

    // --- What the Mac sent, over every tunnel, in order.
    std::vector<Frame> frames() const;
    // Until a frame of `type` arrived (true) or the time passed.
    bool waitForFrame(FrameType type, double seconds = testing::liveWaitSeconds) const;

  private:
    struct Tunnel;
    void connected(std::shared_ptr<FakeUSBMuxTunnel> tunnel);
    void read(std::shared_ptr<Tunnel> tunnel);
    bool write(ByteView bytes);
    std::shared_ptr<Tunnel> current() const;
    static void shutDown(Tunnel& tunnel);

    FakeUSBMuxDaemon& daemon_;
    const Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::shared_ptr<Tunnel> tunnel_;
    std::vector<std::shared_ptr<Tunnel>> tunnels_;  // every tunnel, so the destructor joins every reader
    std::size_t connections_ = 0;
    std::size_t arriving_ = 0;  // Connects being answered
    bool stopping_ = false;
    std::vector<Frame> frames_;
};

}  // namespace quillcast::peer
