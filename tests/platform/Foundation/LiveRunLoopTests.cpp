/*
 * Drives run loops and thread starters on real threads and checks how runs end: finished when the
 * loop has no source, stopped after a stop, timed out when the span ends. Loops with manual spans
 * leave the end of a span to the test through endSpan, so the tests need no sleeps. Where two
 * threads meet, awaitRunsStarted, futures and joins fix the order before anything is checked.
 * Further tests cover when a source's cancel handler runs and how a thread name is shortened for
 * the kernel.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/Foundation/ManualSpanThreadStarter.hpp"
#include "platform/Foundation/RunLoop.hpp"
#include "platform/Foundation/RunLoopSource.hpp"
#include "platform/Foundation/Thread.hpp"

using namespace quillcast::platform;

namespace {

// Runs `body` on a thread whose current run loop is `loop`, and waits for it.
template <class Body>
void onLoopThread(const std::shared_ptr<RunLoop>& loop, Body body) {
    // The join is part of the same statement, so the references captured here stay valid for the
    // whole thread, and whatever the body wrote is visible to the caller afterwards.
    std::thread([&] {
        RunLoop::setCurrent(loop);
        body();
        RunLoop::setCurrent(nullptr);
    }).join();
}

// Three runs on one loop end in three ways. The stop made before the second run is used up by it,
// or the third would be stopped too. In the same way endSpan comes before the third run, which
// then times out at once instead of blocking a thread that nobody else would wake.
TEST(LiveRunLoop, ARunReturnsAtOnceWithoutSourcesOrAfterAnEarlierStop) {
    auto loop = RunLoop::make(RunLoop::Spans::manual);
    auto source = RunLoopSource::make([] {});
    onLoopThread(loop, [&] {
        EXPECT_EQ(loop->run(RunLoop::Mode::defaultMode, 10), RunLoop::RunResult::finished);
        loop->addSource(source, RunLoop::Mode::commonModes);
        loop->stop();  // before the run: the next run returns at once
        EXPECT_EQ(loop->run(RunLoop::Mode::defaultMode, 10), RunLoop::RunResult::stopped);
        loop->endSpan();
        EXPECT_EQ(loop->run(RunLoop::Mode::defaultMode, 10), RunLoop::RunResult::timedOut);
        loop->removeSource(source, RunLoop::Mode::commonModes);
    });
    // Of the three runs only the one that timed out counts as started; the finished and the
    // stopped one returned at once.
    EXPECT_EQ(loop->runsStarted(), 1u);
}

TEST(LiveRunLoop, ATimedSpanOfNothingTimesOut) {
    auto loop = RunLoop::make(RunLoop::Spans::timed);
    onLoopThread(loop, [&] {
        // The source keeps the run from ending as finished, so it is the zero span that ends it.
        loop->addSource(RunLoopSource::make([] {}), RunLoop::Mode::defaultMode);
        EXPECT_EQ(loop->run(RunLoop::Mode::defaultMode, 0), RunLoop::RunResult::timedOut);
    });
}

TEST(LiveRunLoop, SignalledSourcesPerformOnTheLoopsThreadAndAStopFromAnotherThreadEndsTheRun) {
    auto loop = RunLoop::make(RunLoop::Spans::manual);
    std::promise<std::thread::id> performedOn;
    // A promise throws on a second set_value, so the single signal below must lead to exactly one
    // perform.
    auto source = RunLoopSource::make([&] { performedOn.set_value(std::this_thread::get_id()); });
    std::promise<RunLoop::RunResult> result;
    std::thread::id loopThread;
    std::thread thread([&] {
        RunLoop::setCurrent(loop);
        loop->addSource(source, RunLoop::Mode::commonModes);
        result.set_value(loop->run(RunLoop::Mode::defaultMode, 60));
        RunLoop::setCurrent(nullptr);
    });
    loopThread = thread.get_id();
    // Without this wait the checks below could look at the loop before its thread has added the
    // source and entered run.
    loop->awaitRunsStarted(1);
    EXPECT_TRUE(loop->isRunning());
    EXPECT_TRUE(loop->containsSource(source, RunLoop::Mode::defaultMode));  // the common modes include it
    EXPECT_TRUE(loop->containsSource(source, RunLoop::Mode::commonModes));
    source->signal();
    EXPECT_EQ(performedOn.get_future().get(), loopThread);
    loop->stop();
    EXPECT_EQ(result.get_future().get(), RunLoop::RunResult::stopped);
    thread.join();
    EXPECT_FALSE(loop->isRunning());
}

TEST(LiveRunLoop, LeavingALoopRunsTheCancelHandlerOnceOutOfEveryMode) {
    auto loop = RunLoop::make(RunLoop::Spans::manual);
    int cancels = 0;
    int performs = 0;
    auto source = RunLoopSource::make([&] { ++performs; }, [&] { ++cancels; });
    // Membership in two modes is one stay in the loop: leaving commonModes still leaves
    // defaultMode, so the cancel handler waits for the second removal.
    loop->addSource(source, RunLoop::Mode::commonModes);
    loop->addSource(source, RunLoop::Mode::defaultMode);
    loop->removeSource(source, RunLoop::Mode::commonModes);
    EXPECT_EQ(cancels, 0);
    EXPECT_TRUE(source->isScheduled());
    loop->removeSource(source, RunLoop::Mode::defaultMode);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(source->isScheduled());

    // Invalidation takes it out of the loop too, and it never performs again.
    loop->addSource(source, RunLoop::Mode::commonModes);
    source->signal();
    source->invalidate();
    EXPECT_EQ(cancels, 2);
    EXPECT_FALSE(loop->containsSource(source, RunLoop::Mode::defaultMode));
    loop->addSource(source, RunLoop::Mode::commonModes);  // an invalid source is not added
    EXPECT_FALSE(loop->containsSource(source, RunLoop::Mode::commonModes));
    EXPECT_EQ(performs, 0);

    // A loop that goes away (its thread ended) lets its sources go.
    auto other = RunLoopSource::make([] {}, [&] { ++cancels; });
    auto doomed = RunLoop::make();
    doomed->addSource(other, RunLoop::Mode::commonModes);
    // Drops the only reference to the loop; its destruction runs the cancel handler of the source
    // and takes the count from 2 to 3.
    doomed.reset();
    EXPECT_EQ(cancels, 3);
    EXPECT_FALSE(other->isScheduled());
}

TEST(ThreadNameTest, TheKernelKeepsAPrefixThatNeverSplitsACharacter) {
    struct Case {
        std::string name, kernel;
    };
    // The limit counts bytes, not characters. In the last case 9 letters and one 4-byte character
    // make 13 bytes; a second one would reach 17, so it is left out whole.
    const Case cases[] = {
        {"", ""},
        {"short", "short"},
        {"exactly 15 byte", "exactly 15 byte"},
        {"Quillcast Pencil onset input guard", "Quillcast Penci"},
        {"Quillcast Penc\xC3\xA9 guard", "Quillcast Penc"},        // é would straddle byte 15
        {"Quillcast Pen\xC3\xA9 guard", "Quillcast Pen\xC3\xA9"},  // é ends at byte 15
        {"Quillcast\xF0\x9F\x96\x8A\xF0\x9F\x96\x8A", "Quillcast\xF0\x9F\x96\x8A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Thread::kernelName(c.name), c.kernel);
        EXPECT_LE(Thread::kernelName(c.name).size(), Thread::kernelNameLimit);
    }
}

TEST(LiveThreadStarter, AThreadKeepsItsWholeNameGivesTheKernelAPrefixAndHasATimedRunLoop) {
    LiveThreadStarter starter;
    std::promise<std::string> fullName, kernelName;
    std::promise<RunLoop::RunResult> run;
    ASSERT_TRUE(starter.detachNewThread("Quillcast Pencil onset input guard", [&] {
        fullName.set_value(Thread::currentName());
        // A Linux thread name has at most 16 bytes with its terminator, so this buffer cannot be
        // what shortens the name.
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        kernelName.set_value(buffer);
        auto loop = RunLoop::current();
        loop->addSource(RunLoopSource::make([] {}), RunLoop::Mode::commonModes);
        run.set_value(loop->run(RunLoop::Mode::defaultMode, 0));
    }));
    EXPECT_EQ(fullName.get_future().get(), "Quillcast Pencil onset input guard");
    EXPECT_EQ(kernelName.get_future().get(), "Quillcast Penci");
    EXPECT_EQ(run.get_future().get(), RunLoop::RunResult::timedOut);
    EXPECT_EQ(Thread::currentName(), "");  // this thread was not started by a starter
}

TEST(LiveManualSpanThreadStarter, ThreadsWaitForTheTestToEndTheirSpans) {
    ManualSpanThreadStarter starter;
    std::atomic<bool> returned{false};
    ASSERT_TRUE(starter.detachNewThread("worker", [&] {
        auto loop = RunLoop::current();
        loop->addSource(RunLoopSource::make([] {}), RunLoop::Mode::commonModes);
        loop->run(RunLoop::Mode::defaultMode, 0);  // a zero span still waits for endSpan
        returned = true;
    }));
    ASSERT_EQ(starter.startedCount(), 1u);
    // Once the run has started, the thread sits inside run, and returned can turn true only after
    // endSpan.
    starter.runLoop(0)->awaitRunsStarted(1);
    EXPECT_FALSE(returned);
    starter.runLoop(0)->endSpan();
    // Waits for the body to end, so the store to returned has happened before it is read.
    starter.awaitFinished(0);
    EXPECT_TRUE(returned);
    EXPECT_EQ(starter.reportedName(0), "worker");

    // A failed start returns false, runs no body and leaves startedCount at 1.
    starter.setStartFails(true);
    EXPECT_FALSE(starter.detachNewThread("never", [] { ADD_FAILURE() << "ran"; }));
    EXPECT_EQ(starter.startedCount(), 1u);
}

}  // namespace
