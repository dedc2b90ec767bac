// Input end to end in virtual time: 24-byte records from the simulated iPad (WiFiPeer) over a real
// WirelessLink on the fake network, and samples straight into an InputSession with the USB route, go
// through the session, the input pipeline and the real injector into the recording poster. The Mac's
// link hands each sample from its queue to the session's queue, as the Wi-Fi transport does.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/Input/InputSession.hpp"
#include "platform/Network/FakeNetwork.hpp"
#include "tests/Quillcast_Mac/Input/InputPipelineFixture.hpp"
#include "tests/peer/WiFiFixtures.hpp"
#include "tests/peer/WiFiHost.hpp"
#include "tests/peer/WiFiPeer.hpp"

namespace quillcast::pipelinetest {
namespace {

using Strings = std::vector<std::string>;
using Records = PencilActivationRecords;

const EventFlags tapExit = EventFlags::flag64;

// One posted pointer sample: when, and the sample's iPad stamp.
struct Posted {
    double at;
    std::uint32_t ms;
};

class EndToEndTest : public PipelineTest {
  public:
    EndToEndTest() {
        server->setCursor({600, 400});
        onInput([&] {
            injector->setOnPointerSample(
                [this, recordPosted = pipeline->makePostedSampleRecorder()](const PencilEvent& e) {
                    recordPosted(e);
                    posted.push_back({executor.now(), e.timestampMs});
                });
        });
    }
    ~EndToEndTest() override {
        if (session) session->close();
        host.reset();
        peer.reset();
        executor.runUntilIdle();
    }

    static InputPipelineSnapshot settings(TransportKind kind) {
        InputPipelineSnapshot s = snapshotFor(kind);
        s.fingerTapEnabled = true;
        s.fingerScrollEnabled = true;
        s.naturalScrolling = true;
        s.fingerRelativePointerSpeed = 1;
        return s;
    }

    // The route's session opened, and for Wi-Fi the iPad paired and its link ready.
    void open(TransportKind kind) {
        route = kind;
        server->setCursor({600, 400});
        apply(settings(kind));
        session = InputSession::make(pipeline, kind, nullptr);
        if (kind == TransportKind::wifi) {
            ASSERT_NO_FATAL_FAILURE(connectWiFi());
        }
        session->beginValidation();
        session->confirm();
        executor.runUntilIdle();
        recorder->clear();
        posted.clear();
    }

    void connectWiFi() {
        peer = std::make_unique<WiFiPeer>(WiFiFixtures::identity(0x20), WiFiFixtures::seededStore(2));
        executor.runUntilIdle();
        host = std::make_unique<WiFiHost>(WiFiFixtures::identity(0x10), WiFiFixtures::seededStore(3),
                                          peer->endpoint(), peer->identity().id());
        WirelessLink::InputReceiver receiver;
        receiver.sample = [this, weak = std::weak_ptr<InputSession>(session)](
                              const PencilEvent& event, const WirelessLink::Arrival& a) {
            arrivals[event.timestampMs] = a.callback;
            auto s = weak.lock();
            if (!s) return;
            s->queue()->async([s, sample = InputSession::Sample{event, a.callback, a.ip, std::nullopt}] {
                s->receive(sample);
            });
        };
        host->link()->inputReceiver = receiver;
        host->start();
        const double start = executor.now();
        while (executor.now() - start < 3 && (host->readyCount == 0 || peer->readyCount == 0))
            executor.advance(0.01);
        ASSERT_EQ(host->readyCount, 1u);
        executor.advance(0.05);  // greetings delivered
    }

    // Ends the route's session and link and forgets the pipeline's input, for the next case.
    void TearDownRoute() {
        if (session) session->close();
        session.reset();
        if (host) host->link()->cancel();
        executor.advance(1);
        host.reset();
        peer.reset();
        onPipeline([](InputPipeline& p) {
            p.resetInput(true, true);
            p.lastTimestampByTransport.clear();
        });
        onInput([&] { injector->exitProximity(); });
        executor.runUntilIdle();
    }

    // Sends `events` from the iPad at `at` seconds from now (one time per event).
    void sendAt(const std::vector<PencilEvent>& events, const std::vector<double>& at) {
        const double start = executor.now();
        for (std::size_t i = 0; i < events.size(); ++i) {
            const PencilEvent e = events[i];
            if (route == TransportKind::wifi) {
                platform::DispatchQueue::main()->asyncAfter(platform::DispatchTime::now() + at[i],
                                                            [this, e] { peer->sendSample(e); });
            } else {
                session->queue()->asyncAfter(
                    platform::DispatchTime::now() + at[i], [this, e, start, t = at[i]] {
                        arrivals[e.timestampMs] = start + t;
                        const double now = executor.now();
                        session->receive({e, now, std::nullopt, static_cast<std::uint64_t>(now * 1e6)});
                    });
            }
        }
    }
    // Sends `events` one every `interval` seconds, stamped on the iPad at the same pace from `firstMs`.
    void sendEvery(double interval, std::vector<PencilEvent> events) {
        std::vector<double> at;
        for (std::size_t i = 0; i < events.size(); ++i) at.push_back(static_cast<double>(i) * interval);
        sendAt(events, at);
    }

    // Consecutive runs of the same event name, once each: "down", "drag", "up".
    Strings shape() const {
        Strings out;
        for (const std::string& e : pointer()) {
            const std::string name = e.substr(0, e.find(' '));
            if (out.empty() || out.back() != name) out.push_back(name);
        }
        return out;
    }
    platform::FakeNetwork network{executor};
    TransportKind route = TransportKind::usb;
    std::shared_ptr<InputSession> session;
    std::unique_ptr<WiFiPeer> peer;
    std::unique_ptr<WiFiHost> host;
    std::vector<Posted> posted;
    std::map<std::uint32_t, double> arrivals;  // by stamp: when the transport received the sample
};

PencilEvent ev(EventType type, EventFlags flags, float x, float y, std::uint32_t ms) {
    return PencilEvent(type, flags, x, y, 0.5f, 1.0f, 0.5f, ms);
}

const TransportKind routes[] = {TransportKind::usb, TransportKind::wifi};
const char* nameOf(TransportKind kind) {
    return kind == TransportKind::usb ? "usb" : "wifi";
}

TEST_F(EndToEndTest, AStrokeAHoverATapAndAScrollGiveTheirEventsOverBothRoutes) {
    struct Case {
        const char* name;
        std::vector<PencilEvent> events;
        Strings shape;
        std::string first;
        std::string last;
        std::size_t proximityEnters;  // the pencil stays in proximity until the app's idle timeout
    };
    const std::vector<Case> cases{
        {"pencil stroke",
         {ev(EventType::tipDown, pen, 0.25f, 0.5f, 10), ev(EventType::move, pen, 0.3f, 0.5f, 14),
          ev(EventType::move, pen, 0.35f, 0.5f, 18), ev(EventType::move, pen, 0.4f, 0.5f, 22),
          ev(EventType::tipUp, pen, 0.4f, 0.5f, 26)},
         {"down", "drag", "up"},
         "down 300,400",
         "up 480,400",
         1},
        {"hover",
         {ev(EventType::hoverEnter, penHover, 0.5f, 0.5f, 10), ev(EventType::move, penHover, 0.5f, 0.25f, 14),
          ev(EventType::move, penHover, 0.5f, 0.75f, 18),
          ev(EventType::hoverExit, penHover, 0.5f, 0.75f, 22)},
         {"move"},
         "move 600,400",
         "move 600,600",
         1},
        {"finger tap",
         {ev(EventType::hoverEnter, finger, 0.5f, 0.5f, 10),
          ev(EventType::hoverExit, tapExit, 0.5f, 0.5f, 60)},
         {"move", "down", "up"},  // the finger's enter moves the cursor where it is
         "move 600,400",
         "up 600,400",
         0},
        {"two-finger scroll",
         {PencilEvent(EventType::fingerScrollBegin, EventFlags{}, 0, 0.2f, 0, 0, 0, 10),
          PencilEvent(EventType::fingerScroll, EventFlags{}, 0, 0.5f, 0, 0, 0, 30),
          PencilEvent(EventType::fingerScrollEnd, EventFlags{}, 0, 0.5f, 0, 0, 0, 50)},
         {"scroll"},
         "scroll 223",
         "scroll 223",
         0},
    };
    for (const TransportKind kind : routes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(kind)).append(" ").append(c.name));
            open(kind);
            sendEvery(0.02, c.events);
            executor.advance(1);
            EXPECT_EQ(shape(), c.shape);
            const Strings all = pointer();
            ASSERT_FALSE(all.empty());
            EXPECT_EQ(all.front(), c.first);
            EXPECT_EQ(all.back(), c.last);
            EXPECT_EQ(proximityEnters(), c.proximityEnters);
            TearDownRoute();
        }
    }
}

TEST_F(EndToEndTest, UsbPencilMovesAt240HzPostAtMost120MovesASecond) {
    open(TransportKind::usb);
    std::vector<PencilEvent> events{ev(EventType::tipDown, pen, 0.1f, 0.5f, 1)};
    for (std::uint32_t i = 1; i <= 480; ++i)
        events.push_back(ev(EventType::move, pen, 0.1f + 0.0015f * static_cast<float>(i), 0.5f, 1 + i * 4));
    sendEvery(1.0 / 240, events);
    executor.advance(2.5);
    // A window runs on from the post that opened it, so 240 Hz input posts one move per window.
    ASSERT_GE(posted.size(), 235u);
    // In every second from any posted move, at most 120 moves.
    for (std::size_t i = 0; i < posted.size(); ++i) {
        const auto end = std::find_if(posted.begin() + static_cast<std::ptrdiff_t>(i), posted.end(),
                                      [&](const Posted& p) { return p.at >= posted[i].at + 1.0; });
        EXPECT_LE(end - (posted.begin() + static_cast<std::ptrdiff_t>(i)), 120) << "from post " << i;
    }
    // Coalesced to the newest: the last move posted is the last one sent.
    EXPECT_EQ(posted.back().ms, events.back().timestampMs);
}

TEST_F(EndToEndTest, WifiFingerMovesArePostedNoCloserThanA240thNorOlderThan30Ms) {
    struct Case {
        const char* name;
        double interval;
        bool bursts;  // pairs of samples arrive together, as a congested Wi-Fi delivers them
    };
    const Case cases[] = {{"120 Hz", 1.0 / 120, false},
                          {"60 Hz", 1.0 / 60, false},
                          {"120 Hz in bursts", 1.0 / 120, true},
                          {"60 Hz in bursts", 1.0 / 60, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(TransportKind::wifi);
        arrivals.clear();
        std::vector<PencilEvent> events{ev(EventType::hoverEnter, finger, 0.5f, 0.5f, 1)};
        std::vector<double> at{0};
        const int count = static_cast<int>(1.0 / c.interval);
        for (int i = 1; i <= count; ++i) {
            const auto ms = static_cast<std::uint32_t>(1 + i * c.interval * 1000);
            events.push_back(
                ev(EventType::move, finger, 0.5f + 0.002f * static_cast<float>(i % 50), 0.5f, ms));
            const double sent = i * c.interval;
            at.push_back(c.bursts ? sent + (i % 2 ? c.interval : 0) : sent);
        }
        sendAt(events, at);
        executor.advance(1.5);
        ASSERT_GT(posted.size(), static_cast<std::size_t>(count / 2));
        for (std::size_t i = 1; i < posted.size(); ++i)
            EXPECT_GE(posted[i].at - posted[i - 1].at, 1.0 / 240 - 1e-9) << "post " << i;
        for (const Posted& p : posted) {
            ASSERT_TRUE(arrivals.count(p.ms)) << p.ms;
            EXPECT_LE(p.at - arrivals[p.ms], 0.030 + 1e-9) << "stamp " << p.ms;
        }
        TearDownRoute();
    }
}

TEST_F(EndToEndTest, AHeldPencilDownAlwaysResolvesWithinAFifthOfASecond) {
    onInput([&] { injector->setPencilActivationCompatibilityEnabled(true); });
    frontmost(frontPID);
    server->setRows({row(0, backPID, CGRect(0, 0, 1200, 800))});
    // The activation is requested and never delivered: the held down gives up at 0.2 s.
    resolver->resolution =
        Records::TargetResolution::held({{77, {backPID, 1'700'000'100, 7}, CGRect(0, 0, 1200, 800), {}},
                                         {frontPID, 1'700'000'000, 5},
                                         {{1}}});
    for (const TransportKind kind : routes) {
        SCOPED_TRACE(nameOf(kind));
        open(kind);
        std::vector<PencilEvent> events{ev(EventType::tipDown, pen, 0.25f, 0.5f, 10)};
        for (std::uint32_t i = 1; i <= 60; ++i)
            events.push_back(
                ev(EventType::move, pen, 0.25f + 0.002f * static_cast<float>(i), 0.5f, 10 + i * 4));
        events.push_back(ev(EventType::tipUp, pen, 0.37f, 0.5f, 10 + 61 * 4));
        sendEvery(1.0 / 240, events);
        // Until the down reaches the injector (Wi-Fi: one network hop), then at most 0.2 s.
        double downAt = 0;
        for (int i = 0; i < 1000 && downAt == 0; ++i) {
            executor.advance(0.0005);
            onInput([&] {
                if (injector->hasPendingDown()) downAt = executor.now();
            });
        }
        ASSERT_GT(downAt, 0) << "the down was never held";
        executor.runUntil(downAt + 0.2);
        onInput([&] { EXPECT_FALSE(injector->hasPendingDown()); });
        executor.advance(0.5);
        TearDownRoute();
    }
}

}  // namespace
}  // namespace quillcast::pipelinetest
