/*
 * Checks how LaunchAtLoginManager switches a login service on or off and publishes status,
 * errorMessage and isChanging. A setEnabled call marks the change as running at once, calls the
 * service later on the main queue, and then rereads the service's status. ManualExecutor runs
 * queued work only when told to, so a test can look at the state between these steps.
 * FakeAppService counts calls, plays back prepared outcomes and can hold a completion back; the
 * last test uses AutostartAppService on a real folder instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Quillcast_Mac/App/LaunchAtLoginManager.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/ServiceManagement/AutostartAppService.hpp"
#include "platform/ServiceManagement/FakeAppService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast::platform {
// GoogleTest finds PrintTo through the namespace of the argument's type, so it has to stand in
// quillcast::platform. Failed comparisons then show the status by name.
inline void PrintTo(SMAppService::Status status, std::ostream* out) {
    *out << statusName(status);
}
}  // namespace quillcast::platform

namespace quillcast {
namespace {

using platform::FakeAppService;
using platform::SMAppServiceError;
using Status = platform::SMAppService::Status;
using Outcome = FakeAppService::Outcome;

// Makes the error for a prepared outcome. The manager shows its text after "Launch at login could
// not be changed: ".
SMAppServiceError denied(const std::string& text) {
    return SMAppServiceError(SMAppServiceError::Kind::launchDenied, text);
}

// GoogleTest creates a new fixture for each test, so call counts, prepared outcomes and the queue
// start afresh.
class LaunchAtLoginManagerTest : public ::testing::Test {
  protected:
    platform::ManualExecutor executor;
    // Shared with the manager, so the test can still read the call counts after the manager has
    // been released.
    std::shared_ptr<FakeAppService> fake = std::make_shared<FakeAppService>();

    // Tests call this themselves because the manager reads the status while it is being built:
    // currentStatus has to be set on the fake beforehand.
    std::shared_ptr<LaunchAtLoginManager> makeManager() {
        return std::make_shared<LaunchAtLoginManager>(fake, executor.mainQueue());
    }
};

TEST_F(LaunchAtLoginManagerTest, StartsFromTheServicesStatus) {
    fake->currentStatus = Status::requiresApproval;
    auto manager = makeManager();
    EXPECT_EQ(manager->status.get(), Status::requiresApproval);
    EXPECT_EQ(manager->errorMessage.get(), std::nullopt);
    EXPECT_FALSE(manager->isChanging.get());
    EXPECT_EQ(manager->service(), fake);
    // The first status is read directly during construction, with nothing left on the queue.
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(LaunchAtLoginManagerTest, ARegistrationRunsOnTheMainQueueAndShowsTheRereadStatus) {
    auto manager = makeManager();
    manager->setEnabled(true);
    EXPECT_TRUE(manager->isChanging.get());
    // The request already counts as running, but the service is not touched until the queue runs.
    EXPECT_EQ(fake->registerCalls, 0u);
    executor.runUntilIdle();
    EXPECT_EQ(fake->registerCalls, 1u);
    EXPECT_EQ(manager->status.get(), Status::enabled);
    EXPECT_FALSE(manager->isChanging.get());
    EXPECT_EQ(manager->errorMessage.get(), std::nullopt);
}

TEST_F(LaunchAtLoginManagerTest, ASecondRequestWhileOneRunsIsIgnored) {
    fake->currentStatus = Status::enabled;
    // Keeps the unregistration open across runUntilIdle, so that further requests meet one that is
    // still running.
    fake->holdsUnregisterCompletions = true;
    auto manager = makeManager();
    manager->setEnabled(false);
    manager->setEnabled(true);  // before the first has started
    executor.runUntilIdle();
    manager->setEnabled(true);  // while its unregistration is pending
    manager->setEnabled(false);
    executor.runUntilIdle();
    // Of the four requests off, on, on, off only the first got through, which leaves one
    // unregistration and no registration.
    EXPECT_EQ(fake->unregisterCalls, 1u);
    EXPECT_EQ(fake->registerCalls, 0u);
    EXPECT_TRUE(manager->isChanging.get());

    fake->completeUnregister();
    EXPECT_TRUE(manager->isChanging.get());  // the result is handled on the main queue
    executor.runUntilIdle();
    EXPECT_FALSE(manager->isChanging.get());
    EXPECT_EQ(manager->status.get(), Status::notRegistered);

    manager->setEnabled(true);  // the next request runs again
    executor.runUntilIdle();
    EXPECT_EQ(fake->registerCalls, 1u);
}

TEST_F(LaunchAtLoginManagerTest, ASuccessfulRegistrationClearsAnEarlierError) {
    // Outcomes are used up in order and hold an error and a new status. The first call fails and
    // leaves the status alone; the second succeeds but still needs approval.
    fake->registerOutcomes = {Outcome{denied("Operation not permitted"), std::nullopt},
                              Outcome{std::nullopt, Status::requiresApproval}};
    auto manager = makeManager();
    manager->setEnabled(true);
    executor.runUntilIdle();
    EXPECT_EQ(manager->errorMessage.get(), "Launch at login could not be changed: Operation not permitted");
    EXPECT_EQ(manager->status.get(), Status::notRegistered);
    EXPECT_FALSE(manager->isChanging.get());

    manager->setEnabled(true);
    EXPECT_EQ(manager->errorMessage.get(), std::nullopt);  // cleared when the request starts
    executor.runUntilIdle();
    EXPECT_EQ(manager->errorMessage.get(), std::nullopt);
    EXPECT_EQ(manager->status.get(), Status::requiresApproval);
}

TEST_F(LaunchAtLoginManagerTest, AFailingUnregistrationSetsTheErrorRereadsTheStatusAndEnds) {
    fake->currentStatus = Status::enabled;
    fake->holdsUnregisterCompletions = true;
    fake->unregisterOutcomes = {Outcome{denied("The autostart entry could not be removed."), std::nullopt}};
    auto manager = makeManager();
    manager->setEnabled(false);
    executor.runUntilIdle();
    fake->currentStatus = Status::notFound;  // changed elsewhere meanwhile
    // Counted after the request has started, so the difference of 1 below is exactly the reread at
    // its end.
    const std::size_t readsBefore = fake->statusReads;
    fake->completeUnregister();
    executor.runUntilIdle();
    EXPECT_EQ(manager->errorMessage.get(),
              "Launch at login could not be changed: The autostart entry could not be removed.");
    EXPECT_EQ(manager->status.get(), Status::notFound);
    EXPECT_EQ(fake->statusReads, readsBefore + 1);
    EXPECT_FALSE(manager->isChanging.get());
}

TEST_F(LaunchAtLoginManagerTest, AnEndedRequestsLateCompletionCannotEndTheNextOne) {
    fake->holdsUnregisterCompletions = true;
    auto manager = makeManager();
    manager->setEnabled(false);
    executor.runUntilIdle();
    // Taking the completion out lets the test call it twice, once for its own request and once
    // during the next.
    auto first = fake->takeUnregisterCompletion();
    first();
    executor.runUntilIdle();
    EXPECT_FALSE(manager->isChanging.get());

    manager->setEnabled(false);
    executor.runUntilIdle();
    first();  // the service calls the old completion again
    executor.runUntilIdle();
    // A completion may end only the request it belongs to. Otherwise the late call would clear
    // isChanging while the second unregistration is still open, and a third request could start
    // beside it.
    EXPECT_TRUE(manager->isChanging.get());
    fake->completeUnregister();
    executor.runUntilIdle();
    EXPECT_FALSE(manager->isChanging.get());
}

TEST_F(LaunchAtLoginManagerTest, AnObserverAskingAgainDuringTheRequestsStartIsIgnored) {
    auto manager = makeManager();
    // With CurrentValue::skip the observer is not called on subscribing. Its first call comes from
    // inside setEnabled, when the old error is cleared, even though the value was nullopt before.
    auto subscription = manager->errorMessage.subscribe(
        [&](const std::optional<std::string>&) { manager->setEnabled(false); }, platform::CurrentValue::skip);
    manager->setEnabled(true);
    executor.runUntilIdle();
    EXPECT_EQ(fake->registerCalls, 1u);
    // The nested request is refused only if the outer one already counts as running when
    // errorMessage is cleared, so the order of these two steps in setEnabled matters.
    EXPECT_EQ(fake->unregisterCalls, 0u);
}

TEST_F(LaunchAtLoginManagerTest, ReleasedBeforeItsRequestStartsNothingRuns) {
    auto manager = makeManager();
    manager->setEnabled(true);
    // The queued request must not keep the manager alive, nor reach the service without it.
    manager.reset();
    executor.runUntilIdle();
    EXPECT_EQ(fake->registerCalls, 0u);
}

TEST_F(LaunchAtLoginManagerTest, ReleasedWhileItsUnregistrationIsPendingTheResultIsDropped) {
    fake->holdsUnregisterCompletions = true;
    auto manager = makeManager();
    std::weak_ptr<LaunchAtLoginManager> weak = manager;
    manager->setEnabled(false);
    executor.runUntilIdle();
    manager.reset();
    EXPECT_TRUE(weak.expired());  // the pending completion does not keep it
    // The completion now arrives with no manager to receive it and has to end without effect.
    fake->completeUnregister();
    executor.runUntilIdle();
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(LaunchAtLoginManagerTest, AnObserverMayReleaseTheManagerWhenTheRequestEnds) {
    auto manager = makeManager();
    int ends = 0;
    auto subscription = manager->isChanging.subscribe(
        [&](bool changing) {
            if (!changing) {
                ++ends;
                // This drops the last reference from within the manager's own notification. Code
                // that ends a request must therefore not rely on the test's reference for anything
                // it does afterwards.
                manager.reset();
            }
        },
        platform::CurrentValue::skip);
    manager->setEnabled(true);
    executor.runUntilIdle();
    // The notification with true at the start is passed over, so this counts only the change back
    // to false.
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(manager, nullptr);
}

TEST_F(LaunchAtLoginManagerTest, AnObserverMayReleaseTheManagerWhenTheRequestStarts) {
    auto manager = makeManager();
    // errorMessage is cleared inside setEnabled, so the manager is released in the middle of that
    // call and the pointer is already null when it returns.
    auto subscription = manager->errorMessage.subscribe(
        [&](const std::optional<std::string>&) { manager.reset(); }, platform::CurrentValue::skip);
    manager->setEnabled(true);
    EXPECT_EQ(manager, nullptr);
    executor.runUntilIdle();
    EXPECT_EQ(fake->registerCalls, 0u);
}

// The Linux service behind the manager: its failure text reaches the settings page unchanged.
TEST(LaunchAtLoginManagerAutostartTest, AnUnwritableAutostartFolderShowsTheServicesError) {
    platform::ManualExecutor executor;
    quillcast::testing::TemporaryDirectory temporary{"quillcast-login"};
    const std::string folder = temporary.path() + "/autostart";
    // A regular file takes the place of the autostart folder, so the service cannot write its
    // entry there.
    platform::Files::writeAtomically(folder, viewOf("a file, not a folder"));
    auto service = std::make_shared<platform::AutostartAppService>(folder, "/usr/bin/quillcast");
    std::string expected;
    // The service is asked directly first to learn its own error text, so the test does not have
    // to repeat the wording.
    try {
        service->registerService();
    } catch (const SMAppServiceError& error) {
        expected = std::string("Launch at login could not be changed: ") + error.what();
    }
    // If nothing was thrown, there would be no text to compare with, so the test stops here.
    ASSERT_FALSE(expected.empty());

    auto manager = std::make_shared<LaunchAtLoginManager>(service, executor.mainQueue());
    manager->setEnabled(true);
    executor.runUntilIdle();
    EXPECT_EQ(manager->errorMessage.get(), expected);
    EXPECT_EQ(manager->status.get(), Status::notRegistered);
    EXPECT_FALSE(manager->isChanging.get());

    // With the obstacle gone the same manager must recover: the error disappears and the entry can
    // be written.
    std::filesystem::remove(folder);
    manager->setEnabled(true);
    executor.runUntilIdle();
    EXPECT_EQ(manager->errorMessage.get(), std::nullopt);
    EXPECT_EQ(manager->status.get(), Status::enabled);
    manager->setEnabled(false);
    executor.runUntilIdle();
    EXPECT_EQ(manager->status.get(), Status::notRegistered);
    // Switching off removes the entry file itself; the reported status alone would not prove that.
    EXPECT_FALSE(platform::Files::exists(service->entryPath()));
}

}  // namespace
}  // namespace quillcast
