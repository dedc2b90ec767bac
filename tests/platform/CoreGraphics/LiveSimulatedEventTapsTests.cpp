/*
 * Runs simulated event taps against real threads and checks which callbacks see an event, in what
 * order, and what they may change. A tap takes part once its run loop source is scheduled, so each
 * test creates a tap, makes a source from it, hands that to a thread's run loop and then delivers
 * events from the test thread. Delivery reports whether the event was swallowed, how many taps saw
 * it and its final form. Two closing tests cover event fields and mask bits.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/CoreGraphics/SimulatedEventTaps.hpp"
#include "platform/Foundation/RunLoop.hpp"
#include "platform/Foundation/RunLoopSource.hpp"

using namespace quillcast::platform;

namespace {

// A real thread whose run loop (manual spans) holds the given sources until finish().
class TapThread {
  public:
    // The thread captures this object by address, so the object must stay in place while the
    // thread runs.
    explicit TapThread(std::vector<std::shared_ptr<RunLoopSource>> sources)
        : loop_(RunLoop::make(RunLoop::Spans::manual)) {
        thread_ = std::thread([this, sources = std::move(sources)] {
            RunLoop::setCurrent(loop_);
            // Sources are added before the run begins, so they are in the loop by the time the
            // constructor returns.
            for (auto& s : sources) loop_->addSource(s, RunLoop::Mode::commonModes);
            loop_->run(RunLoop::Mode::defaultMode, 60);
            for (auto& s : sources) loop_->removeSource(s, RunLoop::Mode::commonModes);
            RunLoop::setCurrent(nullptr);
        });
        // Waits until the run has started. Without it, a test could deliver an event before the
        // source is scheduled, and the tap would miss it.
        loop_->awaitRunsStarted(1);
    }
    // Must be called before the object goes away, because destroying a std::thread that has not
    // been joined terminates the program. Ending the span comes first; otherwise the join would
    // wait on a loop that is still running.
    void finish() {
        loop_->endSpan();
        thread_.join();
    }
    // Meaningful until finish(), since a joined thread no longer has an id.
    std::thread::id id() const { return thread_.get_id(); }

  private:
    std::shared_ptr<RunLoop> loop_;
    std::thread thread_;
};

CGEvent keyDown() {
    return CGEvent(CGEventType::keyDown);
}

// A session tap appended at the tail, unless told otherwise.
std::shared_ptr<CGEventTap> sessionTap(SimulatedEventTaps& taps, CGEventTapOptions options, CGEventMask mask,
                                       CGEventTapCallBack callback,
                                       CGEventTapPlacement placement = CGEventTapPlacement::tailAppend) {
    return taps.createTap(CGEventTapLocation::session, placement, options, mask, std::move(callback));
}

// Records the types it sees, answering pass.
CGEventTapCallBack recorder(std::vector<CGEventType>& seen) {
    // Holds the caller's vector by reference, so the vector must outlive the tap's use. It is
    // filled on the run loop's thread and read by the test without a lock, which relies on the
    // callback being done when the delivery returns.
    return [&seen](CGEventType type, CGEvent&) {
        seen.push_back(type);
        return CGEventTapVerdict::pass;
    };
}

TEST(LiveSimulatedEventTaps, ActiveFiltersRunOnTheirRunLoopThreadHeadInsertedFirstAndMaySwallow) {
    auto taps = SimulatedEventTaps::make();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    auto record = [&](int n, CGEventTapVerdict verdict) {
        return [&, n, verdict](CGEventType, CGEvent& event) {
            order.push_back(n);
            threads.push_back(std::this_thread::get_id());
            // Every filter adds its own bit: 1 sets the value 2 and 2 sets the value 4, so a lost
            // change would show in the final flags.
            event.setFlags(event.flags() | (1u << n));
            return verdict;
        };
    };
    auto tail = sessionTap(*taps, CGEventTapOptions::defaultTap, kCGEventMaskForAllEvents,
                           record(1, CGEventTapVerdict::pass));
    auto head = sessionTap(*taps, CGEventTapOptions::defaultTap, kCGEventMaskForAllEvents,
                           record(2, CGEventTapVerdict::pass), CGEventTapPlacement::headInsert);
    ASSERT_TRUE(tail && head);
    // The sources are listed tail first, yet the head tap is called first: order follows the
    // placement of the taps, not that of their sources.
    TapThread thread({taps->createRunLoopSource(tail), taps->createRunLoopSource(head)});

    auto delivery = taps->deliver(keyDown());
    EXPECT_FALSE(delivery.swallowed);
    EXPECT_EQ(delivery.tapsSeen, 2u);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(delivery.event.flags(), (1u << 1) | (1u << 2));  // each filter's change is kept
    EXPECT_EQ(threads, (std::vector<std::thread::id>{thread.id(), thread.id()}));

    // A swallowing filter stops the event before the taps behind it.
    auto swallower = sessionTap(*taps, CGEventTapOptions::defaultTap, kCGEventMaskForAllEvents,
                                record(3, CGEventTapVerdict::swallow), CGEventTapPlacement::headInsert);
    // The new tap runs on a separate thread, so one delivery has to respect tap order across two
    // run loops.
    TapThread second({taps->createRunLoopSource(swallower)});
    order.clear();
    delivery = taps->deliver(keyDown());
    EXPECT_TRUE(delivery.swallowed);
    // The swallowing tap counts itself, while the two behind it are not reached and add nothing to
    // the order.
    EXPECT_EQ(delivery.tapsSeen, 1u);
    EXPECT_EQ(order, (std::vector<int>{3}));
    second.finish();
    thread.finish();
}

TEST(LiveSimulatedEventTaps, AListenOnlyTapSeesEventsOfItsMaskAndLocationButChangesNothing) {
    auto taps = SimulatedEventTaps::make();
    std::vector<CGEventType> seen;
    auto tap = sessionTap(*taps, CGEventTapOptions::listenOnly, CGEventMaskBit(CGEventType::keyDown),
                          [&](CGEventType type, CGEvent& event) {
                              seen.push_back(type);
                              // The callback tries both to alter the event and to swallow it; for
                              // a listen-only tap neither takes effect.
                              event.setFlags(0xFF);
                              return CGEventTapVerdict::swallow;
                          });
    TapThread thread({taps->createRunLoopSource(tap)});
    auto delivery = taps->deliver(keyDown());
    EXPECT_FALSE(delivery.swallowed);
    EXPECT_EQ(delivery.tapsSeen, 1u);
    EXPECT_EQ(delivery.event.flags(), 0u);
    EXPECT_EQ(taps->deliver(CGEvent(CGEventType::mouseMoved)).tapsSeen, 0u);    // not in its mask
    EXPECT_EQ(taps->deliver(keyDown(), CGEventTapLocation::hid).tapsSeen, 0u);  // elsewhere
    EXPECT_EQ(seen, std::vector<CGEventType>{CGEventType::keyDown});
    thread.finish();
}

TEST(LiveSimulatedEventTaps, TheSystemSwitchingATapOffSendsItsNoticeAndEnablingResumesIt) {
    auto taps = SimulatedEventTaps::make();
    std::vector<CGEventType> seen;
    auto tap = sessionTap(*taps, CGEventTapOptions::listenOnly, CGEventMaskBit(CGEventType::keyDown),
                          recorder(seen));
    TapThread thread({taps->createRunLoopSource(tap)});
    for (CGEventType notice : {CGEventType::tapDisabledByTimeout, CGEventType::tapDisabledByUserInput}) {
        // Disabling leaves the tap valid, which is what allows enable(true) to bring it back; an
        // invalidated tap cannot return.
        taps->disable(tap, notice);  // the notice arrives whatever the mask
        EXPECT_FALSE(tap->isEnabled());
        EXPECT_TRUE(tap->isValid());
        EXPECT_EQ(taps->deliver(keyDown()).tapsSeen, 0u);
        tap->enable(true);
        EXPECT_EQ(taps->deliver(keyDown()).tapsSeen, 1u);
    }
    // The key presses sent while the tap was off are missing for good; they are not replayed on
    // enabling.
    EXPECT_EQ(seen, (std::vector<CGEventType>{CGEventType::tapDisabledByTimeout, CGEventType::keyDown,
                                              CGEventType::tapDisabledByUserInput, CGEventType::keyDown}));
    thread.finish();
}

TEST(LiveSimulatedEventTaps, ATapSeesNothingOnceInvalidatedOrWhileItsSourceIsInNoRunLoop) {
    auto taps = SimulatedEventTaps::make();
    std::vector<CGEventType> seen;
    auto tap = sessionTap(*taps, CGEventTapOptions::listenOnly, kCGEventMaskForAllEvents, recorder(seen));
    auto source = taps->createRunLoopSource(tap);
    ASSERT_TRUE(source);
    // The source exists but belongs to no loop, so the delivery does not wait for it.
    EXPECT_EQ(taps->deliver(keyDown()).tapsSeen, 0u);  // not scheduled yet: passes at once
    {
        TapThread thread({source});
        EXPECT_EQ(taps->deliver(keyDown()).tapsSeen, 1u);
        // Invalidating the tap also invalidates its source and takes it out of the run loop while
        // the thread is still running.
        tap->invalidate();
        EXPECT_FALSE(tap->isValid());
        EXPECT_FALSE(tap->isEnabled());
        EXPECT_FALSE(source->isValid());
        EXPECT_FALSE(source->isScheduled());
        EXPECT_EQ(taps->deliver(keyDown()).tapsSeen, 0u);
        thread.finish();
    }
    // The one entry is the key press from before, so invalidation sends no notice to the callback.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(taps->validTaps().empty());
    EXPECT_FALSE(taps->createRunLoopSource(tap));  // no source for an invalid tap
    tap->enable(true);
    EXPECT_FALSE(tap->isEnabled());
}

TEST(LiveSimulatedEventTaps, CreationFailsOnRequest) {
    auto taps = SimulatedEventTaps::make();
    auto pass = [](CGEventType, CGEvent&) { return CGEventTapVerdict::pass; };
    taps->setTapCreationFails(true);
    EXPECT_FALSE(taps->createTap(CGEventTapLocation::session, CGEventTapPlacement::tailAppend,
                                 CGEventTapOptions::listenOnly, kCGEventMaskForAllEvents, pass));
    taps->setTapCreationFails(false);
    auto tap = taps->createTap(CGEventTapLocation::session, CGEventTapPlacement::tailAppend,
                               CGEventTapOptions::listenOnly, kCGEventMaskForAllEvents, pass);
    ASSERT_TRUE(tap);
    // The refused attempt is not counted.
    EXPECT_EQ(taps->tapsCreated(), 1u);
    taps->setSourceCreationFails(true);
    // A failed source leaves the tap intact, and the same tap gets one as soon as the switch is
    // off.
    EXPECT_FALSE(taps->createRunLoopSource(tap));
    taps->setSourceCreationFails(false);
    EXPECT_TRUE(taps->createRunLoopSource(tap));
    tap->invalidate();
}

// An unset field reads as 0, so the plain getter cannot tell it from one set to 0; the IfSet
// getters can. They also keep integer and double apart without converting, and setting a field
// again replaces its value without raising the count.
TEST(CGEventTest, RemembersWhichFieldsWereSetAndInWhichForm) {
    CGEvent event(CGEventType::mouseMoved);
    EXPECT_EQ(event.integerValueField(CGEventField::eventSourceStateID), 0);
    EXPECT_FALSE(event.integerFieldIfSet(CGEventField::eventSourceStateID));
    event.setIntegerValueField(CGEventField::eventSourceStateID, 0);
    event.setIntegerValueField(CGEventField::eventSourceStateID, -7);  // the same field again
    event.setDoubleValueField(CGEventField::eventSourceUnixProcessID, 2.5);
    EXPECT_EQ(event.integerFieldIfSet(CGEventField::eventSourceStateID), -7);
    EXPECT_FALSE(event.doubleFieldIfSet(CGEventField::eventSourceStateID));
    EXPECT_EQ(event.doubleFieldIfSet(CGEventField::eventSourceUnixProcessID), 2.5);
    EXPECT_FALSE(event.integerFieldIfSet(CGEventField::eventSourceUnixProcessID));
    EXPECT_EQ(event.setFieldCount(), 2u);
}

TEST(CGEventTest, OnlyRealEventTypesHaveAMaskBit) {
    EXPECT_EQ(CGEventMaskBit(CGEventType::keyDown), CGEventMask{1} << 10);
    EXPECT_EQ(CGEventMaskBit(CGEventType::tabletProximity), CGEventMask{1} << 24);
    // The two notices have no bit, so a mask can neither ask for them nor shut them out.
    EXPECT_EQ(CGEventMaskBit(CGEventType::tapDisabledByTimeout), 0u);
    EXPECT_EQ(CGEventMaskBit(CGEventType::tapDisabledByUserInput), 0u);
}

}  // namespace
