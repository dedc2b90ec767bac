// The Mac's input side for end-to-end tablet tests: the real event injector posting into a recording
// poster on a simulated window server, and the input pipeline on the input queue given, with a
// snapshot that routes one transport onto one 1200 x 800 display and an event-posting grant. Works on
// the manual and the live executor alike.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "Quillcast_Mac/Input/LivePencilActivationScheduler.hpp"
#include "platform/CoreGraphics/CGEventPosting.hpp"
#include "platform/CoreGraphics/RecordingCGEventPoster.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Foundation/SimulatedProcessTable.hpp"
#include "tests/Quillcast_Mac/Input/CGEventInjectorFixture.hpp"

namespace quillcast::testing {

struct TabletPipelineRig {
    static constexpr platform::CGDirectDisplayID displayID = 1;

    TabletPipelineRig(std::shared_ptr<platform::DispatchQueue> queue, TransportKind routed)
        : inputQueue(std::move(queue)), kind(routed) {
        CGEventInjector::Environment env;
        env.windowServer = server;
        env.eventPoster = poster;
        env.processes = std::make_shared<platform::SimulatedProcessTable>();
        env.makeActivation = [](PencilActivationCompatibility::Admission admission,
                                PencilActivationCompatibility::StateChanged changed) {
            return PencilActivationCompatibility::make(
                {std::make_shared<injectortest::FakeResolver>(),
                 std::make_shared<injectortest::FakeRequester>(),
                 std::make_shared<LivePencilActivationScheduler>(),
                 std::make_shared<injectortest::FakeGuards>()},
                [] { return platform::systemUptime(); }, 27, std::move(admission), std::move(changed));
        };
        env.now = [] { return platform::systemUptime(); };
        env.processUptime = [] { return platform::systemUptime(); };
        env.majorVersion = 27;
        injector = CGEventInjector::make(CGEventInjector::applicationDeviceID, std::move(env));
        injector->setInputQueue(inputQueue);
        pipeline = InputPipeline::make(inputQueue, injector, std::make_shared<RelativePointerMapper>(nullptr),
                                       std::make_shared<RelativePointerMapper>(nullptr), nullptr, nullptr,
                                       snapshot(), [] { return platform::systemUptime(); });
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
    // Whether the release of a stroke has been posted.
    bool released() const {
        const auto all = posts();
        return std::any_of(all.begin(), all.end(), [](const platform::CGEvent& e) {
            return e.type() == platform::CGEventType::leftMouseUp;
        });
    }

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

    std::shared_ptr<platform::DispatchQueue> inputQueue;
    TransportKind kind;
    std::shared_ptr<platform::SimulatedWindowServer> server = platform::SimulatedWindowServer::make();
    std::shared_ptr<platform::RecordingCGEventPoster> poster =
        std::make_shared<platform::RecordingCGEventPoster>(
            std::make_shared<platform::SystemCGEventPoster>(server));
    std::shared_ptr<CGEventInjector> injector;
    std::shared_ptr<InputPipeline> pipeline;
};

}  // namespace quillcast::testing
