/*
 * Drives an UpdateChecker against fake update services and a preferences file in a temporary
 * directory. The fixture's factory records the services the checker asks for, and its counters
 * record the calls to the installation hooks; a test pushes service events in and reads back
 * state, preferences and counts. Most tests enter through started(), which starts the checker and
 * then reports that checking is possible. The fake services stay owned by the fixture, so a test
 * can still inspect one after the checker has let go of it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/UpdateChecker.hpp"
#include "Quillcast_Mac/App/UpdatePolicyError.hpp"
#include "Quillcast_Mac/Input/PreferencesKey.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/UserDefaults.hpp"
#include "tests/support/FakeUpdateService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

using namespace quillcast;
using Kind = UpdateChecker::State::Kind;
using State = UpdateChecker::State;
using EventKind = UpdateServiceEvent::Kind;

namespace {

using FakeService = quillcast::testing::FakeUpdateService;

class UpdateCheckerTest : public ::testing::Test {
  protected:
    UpdateCheckerTest()
        : defaults(std::make_shared<platform::UserDefaults>(directory.path() + "/defaults.plist")) {}

    // The factory runs when the checker starts, not here, and it reads failNextStart and
    // startFailure at that moment. A test may therefore change them between two starts of the same
    // checker. The lambdas capture the fixture, so a checker must not call them after the test has
    // ended.
    std::shared_ptr<UpdateChecker> make(bool withHooks = true) {
        auto made = std::make_shared<UpdateChecker>(defaults, [this] {
            auto service = std::make_shared<FakeService>();
            service->failStart = failNextStart;
            service->failure = startFailure;
            services.push_back(service);
            return service;
        });
        // Without hooks both installation callbacks stay empty, which is the case that start()
        // refuses. The interface callback is set either way, so its recorder works for both kinds
        // of checker.
        if (withHooks) {
            made->prepareForInstallation = [this] {
                ++prepareCalls;
                // Read on each call, so a test can turn a refusal into consent without making a
                // new checker.
                return prepareAnswer;
            };
            made->resumeAfterCancelledInstallation = [this] { ++resumeCalls; };
        }
        made->onUserInterfaceChanged = [this](bool visible) { interface.push_back(visible); };
        return made;
    }
    // Needs failNextStart to be false. The canCheck(true) event plays the report that a running
    // service makes; tests that expect a check to reach the service depend on it.
    std::shared_ptr<UpdateChecker> started() {
        auto checker = make();
        checker->start();
        send(*checker, UpdateServiceEvent::canCheck(true));
        return checker;
    }
    // Goes straight to the checker and not through the service's onEvent, so it does not test that
    // the callback is connected. Tests about that connection call onEvent themselves.
    static void send(UpdateChecker& checker, UpdateServiceEvent event) { checker.handleServiceEvent(event); }
    static void send(UpdateChecker& checker, EventKind kind) {
        checker.handleServiceEvent(UpdateServiceEvent::of(kind));
    }
    // What the service sees of a hook the checker installed.
    FakeService& service() { return *services.back(); }

    platform::ManualExecutor executor;
    // Must stay declared above defaults: members are built in declaration order, and the path of
    // the preferences file comes from this directory. In return the preferences are released
    // before the directory is.
    quillcast::testing::TemporaryDirectory directory;
    std::shared_ptr<platform::UserDefaults> defaults;
    // In order of creation, one for each run of the factory, so the size counts the start attempts
    // that got as far as making a service. service() returns the newest and needs at least one
    // entry.
    std::vector<std::shared_ptr<FakeService>> services;
    // Stays in force until a test clears it: each service made in the meantime is told to fail,
    // not just the next one.
    bool failNextStart = false;
    // Decides how the checker takes a failed start. The default kind leaves a retry open, while
    // notInThisBuild rules out further attempts.
    UpdatePolicyError::Kind startFailure = UpdatePolicyError::Kind::invalidConfiguration;
    int prepareCalls = 0;
    bool prepareAnswer = true;
    int resumeCalls = 0;
    std::vector<bool> interface;
};

// Each expectation makes its own checker, so this is about the value read at construction and not
// about a live change. A missing key counts as true.
TEST_F(UpdateCheckerTest, AutomaticChecksDefaultOnAndFollowTheStoredValue) {
    EXPECT_TRUE(make()->automaticallyChecks.get());
    defaults->set(std::string(PreferencesKey::automaticUpdateChecks), false);
    EXPECT_FALSE(make()->automaticallyChecks.get());
}

// A failed start does not count as the hand-over, so the retry passes the stored value again. Once
// a start succeeds the migration flag is stored, and a later checker passes nullopt, which leaves
// the framework's own setting alone.
TEST_F(UpdateCheckerTest, ThePreferenceIsHandedToTheFrameworkOnlyAtTheFirstSuccessfulStart) {
    failNextStart = true;
    auto first = make();
    first->start();
    failNextStart = false;
    first->checkForUpdates();  // retries the start
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0]->starts, (std::vector<std::optional<bool>>{true}));
    EXPECT_EQ(services[1]->starts, (std::vector<std::optional<bool>>{true}));
    EXPECT_EQ(defaults->boolean(PreferencesKey::updatePreferencesMigrated), true);

    auto later = make();
    later->start();
    // A second start on a running checker makes no service, so the count below is 3 and not 4.
    later->start();
    ASSERT_EQ(services.size(), 3u);
    EXPECT_EQ(services[2]->starts, (std::vector<std::optional<bool>>{std::nullopt}));
}

TEST_F(UpdateCheckerTest, AFailedStartDropsTheServiceAndShowsTheError) {
    failNextStart = true;
    auto checker = make();
    checker->start();
    EXPECT_FALSE(checker->hasService());
    EXPECT_EQ(
        checker->state.get(),
        State::failed("Secure updates are not configured correctly. Install a verified Quillcast release or "
                      "contact support."));
    // The checker must take its callbacks off a service it drops, since others may still own that
    // service, as the fixture does here.
    EXPECT_FALSE(service().onEvent);
    EXPECT_FALSE(service().prepareForInstallation);
    // The two differ after a failed start: no service is there to check with, yet the command
    // stays enabled because using it starts again.
    EXPECT_FALSE(checker->canCheckForUpdates.get());
    EXPECT_TRUE(checker->isCheckEnabled()) << "a check retries the start";
    // Left unset so that the next start hands the preference over again.
    EXPECT_FALSE(defaults->contains(PreferencesKey::updatePreferencesMigrated));
}

// This kind of failure ends in idle with isSupported false instead of an error message. The flag
// failNextStart stays true, and the three later calls would each show up as another service if any
// of them tried to start.
TEST_F(UpdateCheckerTest, ABuildWithoutUpdatesIsNotAFailureAndNeverRetries) {
    failNextStart = true;
    startFailure = UpdatePolicyError::Kind::notInThisBuild;
    auto checker = make();
    EXPECT_TRUE(checker->isSupported.get());
    checker->start();
    EXPECT_FALSE(checker->isSupported.get());
    EXPECT_EQ(checker->state.get(), State::of(Kind::idle));
    EXPECT_FALSE(checker->hasService());
    EXPECT_FALSE(checker->isCheckEnabled());
    checker->checkForUpdates();
    checker->installUpdate();
    checker->start();
    EXPECT_EQ(services.size(), 1u) << "nothing starts again";
    EXPECT_EQ(checker->state.get(), State::of(Kind::idle));
    EXPECT_TRUE(interface.empty());
}

// The hook is looked for before the factory runs, hence no service at all. Unlike after other
// failed starts, the check command is disabled too.
TEST_F(UpdateCheckerTest, WithoutAPrepareHookNothingStarts) {
    auto checker = make(false);
    checker->start();
    EXPECT_TRUE(services.empty());
    EXPECT_EQ(
        checker->state.get(),
        State::failed(
            "Quillcast could not prepare a safe restart. Please try again after finishing your input."));
    EXPECT_FALSE(checker->isCheckEnabled());
}

TEST_F(UpdateCheckerTest, TheFrameworksPreferenceIsStoredOnceWithoutACallBack) {
    auto checker = started();
    int writes = 0;
    // Subscribed after started(), so that only writes caused by the event are counted.
    auto subscription =
        defaults->observe(std::string(PreferencesKey::automaticUpdateChecks), [&](const auto&) { ++writes; });
    send(*checker, UpdateServiceEvent::automaticChecks(false));
    EXPECT_FALSE(checker->automaticallyChecks.get());
    EXPECT_EQ(defaults->boolean(PreferencesKey::automaticUpdateChecks), false);
    EXPECT_EQ(writes, 1);
    // The value came from the service, so it must not be written back to it; an echo could pass to
    // and fro between the two.
    EXPECT_TRUE(service().automaticWrites.empty());
}

// The opposite direction: a value set on the checker goes to both the preferences and the service.
// The repeated assignment leaves a single entry in automaticWrites.
TEST_F(UpdateCheckerTest, TheUsersPreferenceIsStoredAndHandedOn) {
    auto checker = started();
    checker->automaticallyChecks = false;
    checker->automaticallyChecks = false;  // unchanged: nothing
    EXPECT_EQ(defaults->boolean(PreferencesKey::automaticUpdateChecks), false);
    EXPECT_EQ(service().automaticWrites, (std::vector<bool>{false}));
}

TEST_F(UpdateCheckerTest, ServiceEventsDriveTheState) {
    auto checker = started();
    struct Step {
        UpdateServiceEvent event;
        State state;
        std::optional<std::string> available;
    };
    // One checker takes all rows in order, so each row starts from the state the previous one
    // left. That matters for finished, which keeps current but turns checking into idle. The
    // offered version 2.1.0 lasts through downloading and readyToInstall, whose events carry no
    // version, and is cleared by current. Inserting or moving a row can change what later rows
    // expect.
    const Step steps[] = {
        {UpdateServiceEvent::of(EventKind::checking), State::of(Kind::checking), std::nullopt},
        {UpdateServiceEvent::of(EventKind::current), State::of(Kind::current), std::nullopt},
        {UpdateServiceEvent::of(EventKind::finished), State::of(Kind::current), std::nullopt},
        {UpdateServiceEvent::of(EventKind::checking), State::of(Kind::checking), std::nullopt},
        {UpdateServiceEvent::of(EventKind::finished), State::of(Kind::idle), std::nullopt},
        {UpdateServiceEvent::available("2.1.0"), State::available("2.1.0"), "2.1.0"},
        {UpdateServiceEvent::of(EventKind::downloading), State::of(Kind::downloading), "2.1.0"},
        {UpdateServiceEvent::of(EventKind::readyToInstall), State::of(Kind::readyToInstall), "2.1.0"},
        {UpdateServiceEvent::of(EventKind::current), State::of(Kind::current), std::nullopt},
        {UpdateServiceEvent::failed("No network"), State::failed("No network"), std::nullopt},
        {UpdateServiceEvent::of(EventKind::cancelled), State::of(Kind::idle), std::nullopt},
    };
    int index = 0;
    for (const auto& step : steps) {
        send(*checker, step.event);
        EXPECT_EQ(checker->state.get(), step.state) << "step " << index << " " << step.event.description();
        EXPECT_EQ(checker->availableVersion(), step.available) << "step " << index;
        ++index;
    }
}

TEST_F(UpdateCheckerTest, UserInterfaceEventsReachTheDelegate) {
    auto checker = started();
    send(*checker, UpdateServiceEvent::userInterface(true));
    EXPECT_TRUE(checker->isPresentingUserInterface.get());
    send(*checker, UpdateServiceEvent::userInterface(false));
    EXPECT_EQ(interface, (std::vector<bool>{true, false}));
    // Visibility is kept apart from the update state, which is still the default, idle.
    EXPECT_EQ(checker->state.get(), State{});
}

TEST_F(UpdateCheckerTest, AUserCheckShowsTheFrameworksInterface) {
    auto checker = started();
    EXPECT_TRUE(checker->isCheckEnabled());
    checker->checkForUpdates();
    // The test has sent no checking event: the state and the interface flag follow from the user's
    // request itself.
    EXPECT_EQ(checker->state.get(), State::of(Kind::checking));
    EXPECT_FALSE(checker->isCheckEnabled());
    EXPECT_TRUE(checker->isPresentingUserInterface.get());
    EXPECT_EQ(interface, (std::vector<bool>{true}));
    EXPECT_EQ(service().checks, 1);

    // With an offer on hand a check still reaches the service, taking the count from 1 to 2, but
    // the state does not go to checking.
    send(*checker, UpdateServiceEvent::available("2.0.0"));
    checker->checkForUpdates();  // keeps the offer
    EXPECT_EQ(checker->state.get(), State::available("2.0.0"));
    EXPECT_EQ(service().checks, 2);

    // While the service reports that it cannot check, both entry points stop before it, so the
    // count stays at 2.
    send(*checker, UpdateServiceEvent::canCheck(false));
    checker->checkForUpdates();
    checker->installUpdate();
    EXPECT_EQ(service().checks, 2);
    send(*checker, UpdateServiceEvent::canCheck(true));
    // Installing an offer goes through the service's check as well, which is why the count of
    // checks rises to 3.
    checker->installUpdate();
    EXPECT_EQ(service().checks, 3);

    send(*checker, UpdateServiceEvent::of(EventKind::current));
    checker->installUpdate();  // nothing on offer
    EXPECT_EQ(service().checks, 3);
}

// A prepared installation is remembered, so the second call answers true without asking the hook.
// Until it is abandoned, checks are off and a canCheck(true) from the service does not bring them
// back.
TEST_F(UpdateCheckerTest, PreparingTwiceRunsTheHookOnce) {
    auto checker = started();
    EXPECT_TRUE(checker->prepareInstallation());
    EXPECT_TRUE(checker->prepareInstallation());
    EXPECT_EQ(prepareCalls, 1);
    EXPECT_EQ(checker->state.get(), State::of(Kind::installing));
    EXPECT_FALSE(checker->canCheckForUpdates.get());
    EXPECT_FALSE(checker->isCheckEnabled());

    send(*checker, UpdateServiceEvent::canCheck(true));
    EXPECT_FALSE(checker->canCheckForUpdates.get());
    checker->checkForUpdates();
    EXPECT_EQ(service().checks, 0);
    // The service's hook is the checker's.
    EXPECT_TRUE(service().prepareForInstallation());
    EXPECT_EQ(prepareCalls, 1);
}

// A refusal is not remembered: the state stays idle and the next attempt asks the hook again,
// hence two calls.
TEST_F(UpdateCheckerTest, AHookThatRefusesLeavesTheInstallationUnprepared) {
    auto checker = started();
    prepareAnswer = false;
    EXPECT_FALSE(checker->prepareInstallation());
    EXPECT_FALSE(checker->isInstallationPrepared());
    EXPECT_EQ(checker->state.get(), State{});
    prepareAnswer = true;
    EXPECT_TRUE(checker->prepareInstallation());
    EXPECT_EQ(prepareCalls, 2);
}

TEST_F(UpdateCheckerTest, APreparationRequestedFromInsideTheHookIsRefused) {
    auto checker = started();
    std::optional<bool> nested;
    // Takes the checker by reference. A copy of the shared pointer stored in the checker's own
    // hook would keep the checker alive for good.
    checker->prepareForInstallation = [&] {
        ++prepareCalls;
        nested = checker->prepareInstallation();
        return true;
    };
    EXPECT_TRUE(checker->prepareInstallation());
    // The inner call is refused at once instead of running the hook again, which would recurse
    // without end, and the outer call still succeeds.
    EXPECT_EQ(nested, false);
    EXPECT_EQ(prepareCalls, 1);
}

// Input is resumed only if an installation was prepared. The first ending clears that mark, so the
// second identical event finds nothing to undo and the count stays at 1.
TEST_F(UpdateCheckerTest, AnAbandonedInstallationResumesInputOnce) {
    for (const auto& ending :
         {UpdateServiceEvent::of(EventKind::cancelled), UpdateServiceEvent::failed("Gone")}) {
        // The counter belongs to the fixture and lives through both rounds, while each round has
        // its own checker.
        resumeCalls = 0;
        auto checker = started();
        ASSERT_TRUE(checker->prepareInstallation());
        send(*checker,
             UpdateServiceEvent::of(EventKind::readyToInstall));  // replaces installing, stays prepared
        EXPECT_TRUE(checker->isInstallationPrepared());
        send(*checker, ending);
        send(*checker, ending);
        EXPECT_EQ(resumeCalls, 1) << ending.description();
        EXPECT_FALSE(checker->isInstallationPrepared());
        EXPECT_EQ(checker->state.get(),
                  ending.kind == EventKind::cancelled ? State{} : State::failed("Gone"));
        // The same event that was held back while an installation was prepared takes effect again
        // now.
        send(*checker, UpdateServiceEvent::canCheck(true));
        EXPECT_TRUE(checker->isCheckEnabled());
    }
}

TEST_F(UpdateCheckerTest, EventsOfADroppedServiceDoNothing) {
    failNextStart = true;
    auto checker = make();
    checker->start();
    auto dropped = services.back();
    EXPECT_FALSE(dropped->onEvent);
    // And a checker that is gone is not reached through a service that outlived it.
    failNextStart = false;
    checker->start();
    auto live = services.back();
    // Copied before the reset, so that they can be called whatever the checker does to the
    // service's members on its way out. Neither copy may keep the checker alive or reach it once
    // it is gone; the prepare hook then answers false and the fixture's hook is not run.
    auto onEvent = live->onEvent;
    auto prepare = live->prepareForInstallation;
    checker.reset();
    onEvent(UpdateServiceEvent::of(EventKind::checking));
    EXPECT_FALSE(prepare());
    EXPECT_EQ(prepareCalls, 0);
}

TEST_F(UpdateCheckerTest, AResumeHookMayReleaseTheChecker) {
    auto checker = started();
    std::weak_ptr<UpdateChecker> weak = checker;
    // Drops the last owner while the checker is still handling the event, so the handling has to
    // survive that. The expired weak pointer shows that nothing holds the checker afterwards.
    checker->resumeAfterCancelledInstallation = [&] { checker.reset(); };
    ASSERT_TRUE(checker->prepareInstallation());
    auto onEvent = service().onEvent;
    onEvent(UpdateServiceEvent::of(EventKind::cancelled));
    EXPECT_TRUE(weak.expired());
}

}  // namespace
