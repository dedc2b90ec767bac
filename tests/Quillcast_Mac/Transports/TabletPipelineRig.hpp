// The Mac's input side for end-to-end tablet tests: the real event injector posting into a recording
// poster on a simulated window server (noting the uptime of each post), and the input pipeline on the
// input queue given, with a snapshot that routes one transport onto one 1200 x 800 display and an
// event-posting grant; for Bluetooth, the transport's replayer paces the contacts. Works on the manual
// and the live executor alike.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "platform/CoreGraphics/CGEventPosting.hpp"
#include "platform/CoreGraphics/RecordingCGEventPoster.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "tests/Quillcast_Mac/Input/CGEventInjectorFixture.hpp"

namespace quillcast::testing {

// Posts into the next poster, noting the uptime of each post (on the poster's thread).
class TimedPoster final : public platform::CGEventPosting {
  public:
    explicit TimedPoster(std::shared_ptr<platform::CGEventPosting> next) : next_(std::move(next)) {}
    void post(const platform::CGEvent& event) override {
        note(1);
        next_->post(event);
    }
    void post(std::span<const platform::CGEvent> events) override {
        note(events.size());
        next_->post(events);
    }
    // The uptime of each posted event, in order.
    std::vector<double> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }

  private:
    void note(std::size_t count) {
        std::lock_guard lock(mutex_);
        times_.insert(times_.end(), count, platform::systemUptime());
    }
    const std::shared_ptr<platform::CGEventPosting> next_;
    mutable std::mutex mutex_;
    std::vector<double> times_;
};

struct TabletPipelineRig {
    static constexpr platform::CGDirectDisplayID displayID = 1;

    // `replayer`: the Bluetooth transport's, which the pipeline reads and whose contact pacing it checks.
    TabletPipelineRig(std::shared_ptr<platform::DispatchQueue> queue, TransportKind routed,
                      std::shared_ptr<BluetoothEventReplaying> replayer = nullptr)
        : inputQueue(std::move(queue)), kind(routed) {
        injector = injectortest::makeEndToEndInjector(server, timed, [] { return platform::systemUptime(); });
        injector->setInputQueue(inputQueue);
        pipeline = InputPipeline::make(inputQueue, injector, std::make_shared<RelativePointerMapper>(nullptr),
                                       std::make_shared<RelativePointerMapper>(nullptr), nullptr, replayer,
                                       snapshot(), [] { return platform::systemUptime(); });
        if (replayer) replayer->setAcceptsContactPacing(pipeline->makeContactPacingCheck());
        inputQueue->sync([&] {
            pipeline->apply(snapshot());
            pipeline->grantUntil = platform::systemUptime() + 3600;
        });
    }

    // The routed transport's session on the one display, with the default active area.
    InputPipelineSnapshot snapshot() const {
        InputPipelineSnapshot s;
        s.activeTransportKind = kind;
        s.sessionActive = true;
        s.displaySnapshot = ActiveDisplaySnapshot(
            {ActiveDisplay{displayID, std::nullopt, {0, 0, 1200, 800}, true, 0}}, displayID);
        s.activeArea = ActiveArea::defaultFor(displayID);
        s.displayBounds = platform::CGRect{0, 0, 1200, 800};
        return s;
    }

    std::vector<platform::CGEvent> posts() const { return poster->posts(); }
    std::vector<platform::CGEventType> types() const { return poster->postedTypes(); }
    // Whether an event of this type has been posted.
    bool posted(platform::CGEventType type) const {
        const auto all = types();
        return std::find(all.begin(), all.end(), type) != all.end();
    }
    // Whether the release of a stroke has been posted.
    bool released() const { return posted(platform::CGEventType::leftMouseUp); }

    // What every stroke posts: tablet proximity, then the press, at least one drag, and the release.
    void expectStroke() const {
        const auto all = posts();
        auto first = [&](platform::CGEventType type) {
            return std::find_if(all.begin(), all.end(),
                                [&](const platform::CGEvent& e) { return e.type() == type; });
        };
        auto proximity = first(platform::CGEventType::tabletProximity);
        auto down = first(platform::CGEventType::leftMouseDown);
        auto up = first(platform::CGEventType::leftMouseUp);
        ASSERT_NE(proximity, all.end());
        ASSERT_NE(down, all.end());
        ASSERT_NE(up, all.end());
        EXPECT_LT(proximity, down);
        EXPECT_LT(down, up);
        EXPECT_TRUE(std::any_of(down, up, [](const platform::CGEvent& e) {
            return e.type() == platform::CGEventType::leftMouseDragged;
        }));
    }

    // The uptimes of the drags between the first press and the first release. Read it once the input
    // queue is idle.
    std::vector<double> dragTimes() const {
        const auto all = types();
        const auto times = timed->times();
        std::vector<double> drags;
        if (times.size() != all.size()) return drags;
        const auto down = std::find(all.begin(), all.end(), platform::CGEventType::leftMouseDown);
        const auto up = std::find(down, all.end(), platform::CGEventType::leftMouseUp);
        for (auto it = down; it != up; ++it)
            if (*it == platform::CGEventType::leftMouseDragged)
                drags.push_back(times[static_cast<std::size_t>(it - all.begin())]);
        return drags;
    }

    std::shared_ptr<platform::DispatchQueue> inputQueue;
    TransportKind kind;
    std::shared_ptr<platform::SimulatedWindowServer> server = platform::SimulatedWindowServer::make();
    std::shared_ptr<platform::RecordingCGEventPoster> poster =
        std::make_shared<platform::RecordingCGEventPoster>(
            std::make_shared<platform::SystemCGEventPoster>(server));
    std::shared_ptr<TimedPoster> timed = std::make_shared<TimedPoster>(poster);
    std::shared_ptr<CGEventInjector> injector;
    std::shared_ptr<InputPipeline> pipeline;
};

}  // namespace quillcast::testing
