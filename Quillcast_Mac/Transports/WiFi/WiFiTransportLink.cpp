// The Wi-Fi transport's link driver: the resolver's answer (a direct link with its watchdog, else the
// service link), the early check, the handlers every link gets, the link's input session, and the
// link's end (the fallback to the service link, the retry back-off and the manual attempt's report).
//
// Timers: the early check gives up 300 ms after an automatic connect on an iPad that has not answered
// but is known over Bluetooth; the direct link's watchdog gives up on a silent direct link after 140 ms
// (automatic, known over Bluetooth) or 300 ms; after an end the next automatic connect waits 0.25 s
// after a session, else 3 s. Each checks its conditions again when it fires. Main thread, except the
// input receiver, which runs on the link's queue and touches only the input session's hand-off.
#include <utility>

#include "Quillcast_Mac/Bluetooth/BluetoothTrustStore.hpp"
#include "Quillcast_Mac/Input/InputHandoff.hpp"
#include "Quillcast_Mac/Input/InputSession.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransportSupport.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast {

using wifisupport::call;
using wifisupport::cancelItem;

void WiFiTransport::resolved(const std::shared_ptr<WirelessLink>& serviceLink,
                             const std::shared_ptr<LinkContext>& context,
                             const std::optional<platform::NWEndpoint>& endpoint) {
    if (!serviceLink || link != serviceLink) return;
    auto self = shared_from_this();
    resolver.reset();
    if (!endpoint) return serviceLink->start();
    const WiFiDevice& device = context->device;
    auto connection =
        platform::NWConnection::make(*endpoint, WirelessDiscovery::parameters(device.peerToPeer));
    const bool requestTakeover = context->manual && !context->pair && device.service.route.has_value();
    WirelessIdentity::ID expected{};
    std::copy(device.key.peerID.begin(), device.key.peerID.end(), expected.begin());
    std::shared_ptr<WirelessLink> direct;
    try {
        direct = makeLink(std::move(connection), context->identity, context->serviceType, expected,
                          requestTakeover);
    } catch (const std::exception&) {
        direct.reset();
    }
    if (!direct) return serviceLink->start();

    auto directContext = std::make_shared<LinkContext>(*context);
    directContext->handshakePending = true;
    directContext->fallback = serviceLink;
    directContext->input.reset();
    link = direct;
    attachLink(direct, directContext);
    direct->start();
    if (link != direct) return;  // the start ended it at once

    const double delay = context->manual        ? directWatchdogSeconds
                         : matchBLE(device.key) ? directWatchdogKnownSeconds
                                                : directWatchdogSeconds;
    std::weak_ptr<WiFiTransport> weakSelf = self;
    std::weak_ptr<WirelessLink> weakDirect = direct;
    main_->asyncAfter(dispatchNow() + delay, [weakSelf, weakDirect] {
        auto transport = weakSelf.lock();
        auto watched = weakDirect.lock();
        if (!transport || !watched || transport->link != watched || watched->peerID()) return;
        watched->cancel();
    });
}

void WiFiTransport::earlyCheck(std::uint64_t attemptGeneration, const BluetoothTrustKey& key) {
    if (generation != attemptGeneration || !link || link->peerID() || !matchBLE(key)) return;
    auto self = shared_from_this();
    if (auto checked = link) checked->cancel();
}

void WiFiTransport::attachLink(const std::shared_ptr<WirelessLink>& target,
                               const std::shared_ptr<LinkContext>& context) {
    std::weak_ptr<WiFiTransport> weakSelf = weak_from_this();
    std::weak_ptr<WirelessLink> weakLink = target;
    // The handlers hold the context, the context never holds its own link: no cycle.
    target->lookup = [weakSelf, context](ByteView peerID) -> std::optional<WirelessTrust> {
        auto transport = weakSelf.lock();
        if (!transport) return std::nullopt;
        return transport->trustLookup(*context, peerID);
    };
    target->persist = [weakSelf, context](ByteView peerID, const WirelessTrust& trust) {
        auto transport = weakSelf.lock();
        if (!transport) throw BluetoothTrustStore::Error(BluetoothTrustStore::StoreError::peerNotFound);
        transport->persistTrust(*context, peerID, trust);
    };
    target->onPrompt = [weakSelf, weakLink, context](const WirelessLink::Prompt& prompt) {
        context->handshakePending = false;
        auto transport = weakSelf.lock();
        auto prompting = weakLink.lock();
        if (transport && prompting && transport->link == prompting) transport->showPrompt(prompt, false);
    };
    target->onReady = [weakSelf, weakLink, context] {
        auto transport = weakSelf.lock();
        auto ready = weakLink.lock();
        if (transport && ready) transport->beginSession(ready, context);
    };
    context->input = makeInputSession(target);
    target->onFrame = [weakSelf, weakLink, context](std::uint8_t type, const Bytes& body,
                                                    WirelessLink::Lane lane) {
        auto transport = weakSelf.lock();
        auto from = weakLink.lock();
        if (transport && from) transport->linkFrame(from, context, type, body, lane);
    };
    target->onAccessDenied = [weakSelf](const platform::NWError& error) {
        if (auto transport = weakSelf.lock()) transport->accessDenied(error);
    };
    target->onRTT = [weakSelf](double milliseconds) {
        if (auto transport = weakSelf.lock()) call(transport->onRTT, milliseconds);
    };
    target->onEnd = [weakSelf, weakLink, context] {
        auto transport = weakSelf.lock();
        auto ended = weakLink.lock();
        if (transport && ended) transport->linkEnded(ended, context);
    };
}

std::shared_ptr<InputSession> WiFiTransport::makeInputSession(const std::shared_ptr<WirelessLink>& target) {
    auto pipeline = input.lock();
    if (!pipeline) return nullptr;
    std::weak_ptr<WirelessLink> weakLink = target;
    auto cancelLink = [weakLink, main = main_] {
        main->async([weakLink] {
            if (auto overflowed = weakLink.lock()) overflowed->cancel();
        });
    };
    auto session =
        InputSession::make(pipeline, TransportKind::wifi, [cancelLink](InputSession&) { cancelLink(); });
    auto handoff =
        InputHandoff::make({.queue = session->queue(),
                            .receive = [session](const InputSession::Sample& s) { session->receive(s); },
                            .beginValidation = [session] { session->beginValidation(); },
                            .close = [session] { session->close(); }},
                           cancelLink);
    // On the link's queue: the hand-off carries each sample onto the pipeline's queue without the main
    // thread, and a session that falls behind finds only the newest move of each kind waiting.
    target->inputReceiver = WirelessLink::InputReceiver{
        .hello = [handoff] { handoff->beginValidation(); },
        .sample =
            [handoff](const PencilEvent& event, const WirelessLink::Arrival& arrival) {
                handoff->push({event, arrival.callback, arrival.ip, std::nullopt});
            },
        .end = [handoff] { handoff->close(); },
    };
    return session;
}

void WiFiTransport::linkEnded(const std::shared_ptr<WirelessLink>& ended,
                              const std::shared_ptr<LinkContext>& context) {
    if (!ended || link != ended) return;
    auto self = shared_from_this();
    if (auto resolving = std::move(resolver)) {
        resolver.reset();
        resolving->cancel();
    }
    const BluetoothTrustKey key = context->device.key;
    const auto listedEntry = devices.find(key);
    const std::optional<WiFiDevice> listed =
        listedEntry == devices.end() ? std::nullopt : std::optional(listedEntry->second);
    const bool silent = !ended->peerID() && context->handshakePending;
    const bool running = started && !suspended && !cancelled;

    auto fallback = std::move(context->fallback);
    context->fallback.reset();
    if (fallback) {
        const std::uint64_t elapsed = dispatchNow().uptimeNanoseconds - context->startNs;
        if (silent && running && listed == context->device && mayConnect(key) &&
            (manualAttempt || !matchBLE(key) || elapsed <= fallbackWindowNs)) {
            link = fallback;
            fallback->start();
            return;
        }
        fallback->cancel();  // its end finds another link current and does nothing
    }

    const bool hadSession = session.has_value();
    const std::optional<ManualAttempt> taken = std::move(manualAttempt);
    manualAttempt.reset();
    current.reset();
    link.reset();
    sessionEnded();
    onBluetooth([](WiFiBluetoothPort& side) { side.setWiFiConnecting(false); });
    forgetting = false;

    const double delay = hadSession ? retryAfterSessionSeconds : retryAfterFailureSeconds;
    // The iPad changed its advertisement while the link was still silent: try the new record now.
    if (!hadSession && running && silent && listed && *listed != context->device) {
        retryAfter.erase(key);
        reportState(ConnectionState::disconnected());
        if (!taken) return reevaluate();
        std::function<void()> completion = context->completion;
        if (!completion) {
            std::weak_ptr<WiFiTransport> weak = self;
            completion = [weak, attempt = *taken] {
                if (auto transport = weak.lock())
                    call(transport->onManualEvent, attempt,
                         ManualConnectionEvent::ended(std::string(handshakeFailedMessage)));
            };
        }
        return connect(*listed, context->pair, taken, std::move(completion));
    }

    retryAfter[key] = uptime() + delay;
    reportState(ConnectionState::disconnected());
    const bool willRetry = started && !suspended && !cancelled;
    if (taken) {
        if (willRetry && context->completion && context->handshakePending)
            call(context->completion);
        else
            call(onManualEvent, *taken,
                 willRetry ? ManualConnectionEvent::ended(std::string(handshakeFailedMessage))
                           : ManualConnectionEvent::ended());
    }
    if (!willRetry) return;
    cancelItem(reconnect);
    std::weak_ptr<WiFiTransport> weak = self;
    reconnect = platform::DispatchWorkItem::make([weak] {
        if (auto transport = weak.lock()) transport->reevaluate();
    });
    main_->asyncAfter(dispatchNow() + delay, reconnect);
}

}  // namespace quillcast
