// The simulated iPad as a program, for the run command: a usbmux daemon on a private socket with one
// iPad on its cable, which answers the Mac's dial with its Hello and device info and, once the Mac has
// sent it the active area, draws one pencil stroke. With --wifi the same iPad also listens on real UDP
// and advertises its Wi-Fi service through the Avahi daemon when one answers (it says plainly when none
// does: the service then stays inside this process, where no Mac finds it), answering every Mac with
// the Wi-Fi handshake and session, and drawing the same stroke there once the Mac sent its active
// area. It prints a line when it is ready and one per stroke sent, and runs until SIGINT or SIGTERM,
// then exits 0.
//
// With --pair-with-mac it first writes the pairing it made with the Mac earlier into the Mac's keychain
// file KEYCHAIN, so the Mac connects to it on its own; once the LAN can find its Wi-Fi side, it
// unplugs its cable a second after the stroke, and the Mac goes on over Wi-Fi.
//
//   quillcast-sim-ipad --socket PATH [--wifi [--pair-with-mac KEYCHAIN]]
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTrustPersistence.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustStore.hpp"
#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Network/BonjourBackend.hpp"
#include "platform/Security/FileKeychainStore.hpp"
#include "platform/Security/MemoryKeychainStore.hpp"
#include "platform/Security/SecRandom.hpp"
#include "shared/USBTrust.hpp"
#include "tests/peer/FakeUSBMuxDaemon.hpp"
#include "tests/peer/USBPeer.hpp"
#include "tests/peer/WiFiFixtures.hpp"
#include "tests/peer/WiFiPeer.hpp"

namespace {

constexpr std::int64_t deviceID = 1;

void usage() {
    std::fprintf(stderr, "usage: quillcast-sim-ipad --socket PATH [--wifi [--pair-with-mac KEYCHAIN]]\n");
}

void say(const std::string& line) {
    std::printf("sim-ipad: %s\n", line.c_str());
    std::fflush(stdout);
}

// The pairing this iPad and the Mac made before the run, as a user's earlier pairing would have left
// it: the Mac's trust store (with this iPad in it) and its Wi-Fi identity in the Mac's keychain file
// `keychainPath`, and this iPad's trust of the Mac. The secret is fresh for every run and never
// printed. None when the keychain cannot be written.
std::optional<quillcast::WirelessIdentity> pairWithMac(const std::string& keychainPath,
                                                       const quillcast::WirelessIdentity& ipad,
                                                       quillcast::WiFiFixtures::Trusts& trusts) {
    using namespace quillcast;
    try {
        const AppleKeychainStore keychain(std::make_shared<platform::FileKeychainStore>(keychainPath),
                                          platform::SecRandom::live());
        BluetoothTrustStore store(std::make_shared<KeychainBluetoothTrustPersistence>(
            std::string(KeychainBluetoothTrustPersistence::trustService), keychain));
        store.load();
        const auto localID = store.localID(BluetoothEndpoint::production);
        if (!localID) return std::nullopt;
        std::string service(WirelessIdentity::servicePrefix);
        service.append(rawValue(BluetoothEndpoint::production));
        WirelessIdentity mac = WirelessIdentity::load(*localID, service, keychain);

        const platform::SecureBytes secret = keychain.randomBytes(WirelessTrust::secretByteCount);
        BluetoothTrustStore::StoredPeer peer;
        peer.peerID = Bytes(ipad.id().begin(), ipad.id().end());
        peer.peripheralID = platform::UUID({0x51});
        peer.name = "Simulated iPad";
        peer.secret = secret;
        peer.signingKey = Bytes(ipad.publicKey().begin(), ipad.publicKey().end());
        store.save(*localID, {peer}, BluetoothEndpoint::production);

        WirelessTrust trust;
        trust.secret = secret;
        trust.signingKey = mac.publicKey();
        WiFiFixtures::storeTrust(trusts, mac.id(), trust);
        return mac;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The iPad's Wi-Fi side on the main queue: paired with the Mac, advertised, answering, drawing once
// per Mac session.
class WiFiSide {
  public:
    // With a keychain path, paired with the Mac whose keychain file it is.
    explicit WiFiSide(const std::optional<std::string>& macKeychain) {
        using namespace quillcast;
        onLAN_ = platform::BonjourBackend::choose() == platform::BonjourBackend::Kind::avahi;
        const WirelessIdentity identity =
            WiFiFixtures::identity(0x51);  // a fixed simulation key, never a real one
        WiFiFixtures::Trusts trusts;
        const auto mac = macKeychain ? pairWithMac(*macKeychain, identity, trusts) : std::nullopt;
        WiFiPeer::Options options;
        // The route names the paired Mac, so it may connect on its own.
        if (mac) options.route = WirelessDiscovery::Route::make(false, ByteView(mac->id()), 1);
        // Fresh randomness for every handshake.
        AppleKeychainStore random(std::make_shared<platform::MemoryKeychainStore>(),
                                  platform::SecRandom::live());
        peer_ = std::make_unique<WiFiPeer>(identity, random, options);
        if (mac)
            cableOffer_ = USBTrust::Device(
                BluetoothEndpoint::production, Bytes(identity.id().begin(), identity.id().end()),
                Bytes(identity.publicKey().begin(), identity.publicKey().end()), {}, "iPad13,4", 1, false);
        peer_->trusts = std::move(trusts);
        if (macKeychain)
            say(mac ? "paired with the Mac before the run (in " + *macKeychain + ")"
                    : "could not write the Mac's keychain " + *macKeychain + ": not paired with the Mac");
        say(onLAN_ ? "Wi-Fi service advertised through the Avahi daemon on the LAN"
                   : "no Avahi daemon answers: the Wi-Fi service is not advertised on the LAN, so the Mac "
                     "finds this iPad over USB only");
        timer_ = platform::DispatchSourceTimer::make(platform::DispatchQueue::main());
        timer_->setEventHandler([this] { check(); });
        timer_->schedule(0.1, 0.1);
        timer_->activate();
    }
    ~WiFiSide() { timer_->cancel(); }

    // Whether Macs on the LAN can find this side. Set once at construction.
    bool onLAN() const { return onLAN_; }
    // Paired with the Mac: the identity this iPad offers over the cable at every connection, as a paired
    // iPad does, so that the Mac knows the cable's iPad is the paired one. The nonce is the caller's.
    const std::optional<quillcast::USBTrust::Device>& cableOffer() const { return cableOffer_; }
    // The Mac's answer over the cable, once confirmed: the secret and key it expects over Wi-Fi from now
    // on. Any thread; taken over on the main queue at the next check.
    void confirmedOverCable(const quillcast::USBTrust::Host& host) {
        const std::lock_guard lock(cableMutex_);
        cableAnswer_ = host;
    }

  private:
    void adoptCableAnswer() {
        using namespace quillcast;
        std::optional<USBTrust::Host> answer;
        {
            const std::lock_guard lock(cableMutex_);
            answer = std::exchange(cableAnswer_, std::nullopt);
        }
        if (!answer) return;
        const USBTrust::Host& host = *answer;
        WirelessTrust trust;
        trust.secret = host.sharedSecret;
        platform::Curve25519::Signing::PublicKey::Raw key{};
        if (host.signingPublicKey.size() != key.size()) return;
        std::copy(host.signingPublicKey.begin(), host.signingPublicKey.end(), key.begin());
        trust.signingKey = key;
        WiFiFixtures::storeTrust(peer_->trusts, host.peerID, trust);
    }

    void check() {
        using namespace quillcast;
        adoptCableAnswer();
        if (peer_->readyCount != ready_) {
            ready_ = peer_->readyCount;
            drawn_ = false;
            say("Wi-Fi session with a Mac");
        }
        if (drawn_ || ready_ == 0) return;
        const bool active =
            std::any_of(peer_->frames.begin(), peer_->frames.end(),
                        [](const WiFiPeer::Frame& f) { return f.type == rawValue(FrameType::activeArea); });
        if (!active) return;
        drawn_ = true;
        peer_->sendSamples(quillcast::peer::USBPeer::strokeEvents({}), 1.0 / 240);  // the cable's stroke
        say("stroke sent over Wi-Fi");
    }

    std::unique_ptr<quillcast::WiFiPeer> peer_;
    std::shared_ptr<quillcast::platform::DispatchSourceTimer> timer_;
    std::size_t ready_ = 0;
    bool drawn_ = false;
    bool onLAN_ = false;
    std::optional<quillcast::USBTrust::Device> cableOffer_;
    std::mutex cableMutex_;
    std::optional<quillcast::USBTrust::Host> cableAnswer_;
};

// Over each connection of the cable: once the Mac said Hello, offers the paired identity, and confirms
// it once the Mac answered. Polls the frames the Mac sent until `stopping`.
void offerTrustOverCable(quillcast::peer::USBPeer& ipad, quillcast::USBTrust::Device offer, WiFiSide& wifi,
                         const std::atomic<bool>& stopping) {
    using namespace quillcast;
    auto count = [&](FrameType type) {
        const auto frames = ipad.frames();
        return std::count_if(frames.begin(), frames.end(),
                             [&](const peer::USBPeer::Frame& f) { return f.type == rawValue(type); });
    };
    std::ptrdiff_t hellos = 0, answers = 0;
    bool awaitingAnswer = false;
    const auto random = platform::SecRandom::live();
    while (!stopping.load()) {
        if (const auto seen = count(FrameType::hello); seen > hellos) {
            hellos = seen;
            offer.nonce = Bytes(16);
            if (random->copyBytes(offer.nonce) != platform::errSecSuccess) return;
            awaitingAnswer = ipad.sendTrust(platform::encodeJSON(offer));
            answers = count(FrameType::usbTrust);
        } else if (const auto answered = count(FrameType::usbTrust); awaitingAnswer && answered > answers) {
            answers = answered;
            awaitingAnswer = false;
            std::optional<USBTrust::Host> host;
            for (const auto& frame : ipad.frames())
                if (frame.type == rawValue(FrameType::usbTrust))
                    host = platform::decodeJSONIfValid<USBTrust::Host>(frame.payload);
            if (!host || !host->isValid(offer, Side::mac)) continue;
            if (!ipad.sendTrust(platform::encodeJSON(offer.markedCommitted()))) continue;
            wifi.confirmedOverCable(*host);
            say("identity confirmed over the cable");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    bool wifi = false;
    std::optional<std::string> macKeychain;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (std::strcmp(argv[i], "--wifi") == 0) {
            wifi = true;
        } else if (std::strcmp(argv[i], "--pair-with-mac") == 0 && i + 1 < argc) {
            macKeychain = argv[++i];
        } else {
            usage();
            return 2;
        }
    }
    if (socketPath.empty()) {
        usage();
        return 2;
    }

    // A shell starts background jobs with SIGINT ignored, and an ignored signal never reaches sigwait.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the daemon's threads exist

    auto& executor = quillcast::platform::LiveExecutor::shared();
    executor.adoptMainThread();
    // Before the usbmux socket exists, so the pairing is in the Mac's keychain before the Mac starts.
    std::unique_ptr<WiFiSide> wifiSide;
    if (wifi) wifiSide = std::make_unique<WiFiSide>(macKeychain);
    const bool unplugAfterStroke = wifiSide && wifiSide->onLAN();
    {
        quillcast::peer::FakeUSBMuxDaemon daemon(socketPath);
        quillcast::peer::USBPeer::Options options;
        options.deviceID = deviceID;
        quillcast::peer::USBPeer ipad(daemon, options);  // says Hello to the Mac when it connects
        std::printf("sim-ipad: usbmux daemon on %s, iPad attached (device %lld)\n", socketPath.c_str(),
                    static_cast<long long>(deviceID));
        std::fflush(stdout);

        // The stroke waits for the Mac's active area, which it sends once it maps onto a display.
        std::atomic<bool> stopping = false;
        std::thread pencil([&] {
            while (!stopping.load()) {
                if (!ipad.waitForFrame(quillcast::FrameType::activeArea, 0.1)) continue;
                if (ipad.sendStroke()) say("stroke sent");
                if (!unplugAfterStroke) return;
                // The user unplugs the cable: the Mac goes on over Wi-Fi.
                for (int i = 0; i < 10 && !stopping.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (stopping.load()) return;
                daemon.detach(deviceID);
                say("cable unplugged");
                return;
            }
        });

        std::thread trust([&] {
            if (wifiSide && wifiSide->cableOffer())
                offerTrustOverCable(ipad, *wifiSide->cableOffer(), *wifiSide, stopping);
        });

        std::thread signalWaiter([&] {
            int received = 0;
            sigwait(&signals, &received);
            executor.stopMain();
        });
        executor.runMain();
        signalWaiter.join();
        stopping = true;
        pencil.join();
        trust.join();
        std::printf("sim-ipad: stopping\n");
        std::fflush(stdout);
    }
    wifiSide.reset();
    executor.shutdown();
    return 0;
}
