/*
 * Drives an UpdaterService through a fake software updater. The fake is made inside start() and
 * keeps the delegate and driver the service gave it; tests fetch these, call them as the framework
 * would, and compare the resulting events as text. Notices made through the delegate or driver are
 * reported at once, while changes of observed properties wait for the executor to run. A test must
 * therefore start the service before it uses the fake, and drain the executor before it expects
 * property events.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/ReleasePolicy.hpp"
#include "Quillcast_Mac/App/UpdatePolicyError.hpp"
#include "Quillcast_Mac/App/UpdaterService.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/SoftwareUpdate/FakeSoftwareUpdater.hpp"
#include "platform/SoftwareUpdate/UpdaterInfoKeys.hpp"
#include "tests/support/UpdateFeedSupport.hpp"

using namespace quillcast;
using platform::AppcastItem;
using platform::FakeSoftwareUpdater;
using platform::PropertyList;
using platform::SoftwareUpdateError;
using Code = SoftwareUpdateError::Code;

namespace {

// Compared in full twice: as the text of the error for a missing hook, and inside the failed event
// when the hook refuses a relaunch.
const std::string restartText =
    "Quillcast could not prepare a safe restart. Please try again after finishing your input.";

// A configuration that start() accepts. The public key goes in before the release policy completes
// the dictionary, and a test for a refusal replaces a single entry of the result.
PropertyList::Dictionary secureInfo() {
    PropertyList::Dictionary info{{"CFBundleIdentifier", "com.quillcast.mac"},
                                  {"CFBundleShortVersionString", "1.4.0"},
                                  {"CFBundleVersion", "119"}};
    info[std::string(platform::UpdaterInfoKeys::publicEDKey)] = quillcast::testing::releaseKeyBase64();
    return ReleasePolicy::informationDictionary(info);
}

// An update the release policy lets through with the default version. Its build 120 is above the
// 119 in secureInfo(), and the file path is derived from the version so that the two agree. The
// signature is 64 filler bytes, the length of an Ed25519 signature, and the validation status is
// simply set. A test spoils one field to get a refusal. The build number stays 120 whatever
// version is passed.
AppcastItem item(std::string version = "1.4.1") {
    AppcastItem i;
    i.versionString = "120";
    i.displayVersionString = version;
    i.contentLength = 10;
    i.fileURL = "https://updates.quillcast.example" + ReleasePolicy::installerPath(version);
    i.edSignature = platform::Base64::encode(Bytes(64, 9));
    i.signingValidationStatus = AppcastItem::SigningValidationStatus::validated;
    return i;
}

class UpdaterServiceTest : public ::testing::Test {
  protected:
    // Sets up the service but does not start it, so framework is still null afterwards. The
    // prepare hook has to be in place before start(), which refuses to run without one.
    void make(PropertyList::Dictionary info = secureInfo()) {
        service = std::make_shared<UpdaterService>(std::move(info), [this](auto delegate, auto driver) {
            auto made = std::make_shared<FakeSoftwareUpdater>(delegate, driver);
            // Read when the factory runs, so a test has to set startError before it calls start().
            made->startError = startError;
            framework = made;
            return made;
        });
        // Events are kept as their descriptions, which lets a test compare a whole sequence, order
        // and values included, in one expectation.
        service->onEvent = [this](const UpdateServiceEvent& e) { events.push_back(e.description()); };
        service->prepareForInstallation = [this] {
            ++prepareCalls;
            return prepareAnswer;
        };
    }
    // Drains the reports that starting queues and then discards them, so that a test sees only the
    // events it causes itself. A test about the starting reports must call start() directly.
    void startService(std::optional<bool> automatic = std::nullopt) {
        service->start(automatic);
        executor.runUntilIdle();
        events.clear();
    }
    // Empties the list as it returns it, so each expectation covers just the events since the
    // previous one.
    std::vector<std::string> takeEvents() { return std::exchange(events, {}); }

    platform::ManualExecutor executor;
    std::shared_ptr<UpdaterService> service;
    std::shared_ptr<FakeSoftwareUpdater> framework;
    std::optional<SoftwareUpdateError> startError;
    std::vector<std::string> events;
    int prepareCalls = 0;
    bool prepareAnswer = true;
};

// The configuration is judged before the factory runs, so a refusal leaves no framework object
// behind.
TEST_F(UpdaterServiceTest, RefusesAnInsecureConfigurationBeforeMakingTheController) {
    auto info = secureInfo();
    info[std::string(platform::UpdaterInfoKeys::publicEDKey)] = platform::Base64::encode(Bytes(32, 0));
    make(info);
    try {
        service->start(true);
        FAIL() << "started";
    } catch (const UpdatePolicyError& e) {
        EXPECT_EQ(e.kind(), UpdatePolicyError::Kind::invalidConfiguration);
    }
    EXPECT_EQ(framework, nullptr);
}

// As with a bad configuration, the refusal comes before a controller is made. A running framework
// without this hook could relaunch the app with input still active.
TEST_F(UpdaterServiceTest, RefusesToStartWithoutAShutdownHook) {
    make();
    service->prepareForInstallation = nullptr;
    try {
        service->start(true);
        FAIL() << "started";
    } catch (const UpdatePolicyError& e) {
        EXPECT_EQ(e.kind(), UpdatePolicyError::Kind::shutdownUnavailable);
        EXPECT_EQ(e.what(), restartText);
    }
    EXPECT_FALSE(service->hasController());
}

TEST_F(UpdaterServiceTest, StartConfiguresTheFrameworkOnceAndReportsItsProperties) {
    make();
    service->start(false);
    EXPECT_EQ(framework->startCount, 1);
    // The value false is written once, as given; automatic downloads and the system profile are
    // switched off whatever the argument.
    EXPECT_EQ(framework->automaticallyChecksWrites, 1);
    EXPECT_EQ(framework->automaticallyDownloads, false);
    EXPECT_EQ(framework->sendsSystemProfile, false);
    EXPECT_TRUE(events.empty()) << "observations report on the main queue, not inside start";
    executor.runUntilIdle();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"canCheck(true)", "automaticChecks(false)"}));

    // Changes made by the framework itself take the same path: they wait for the executor and
    // arrive in the order they were made.
    framework->setAutomaticallyChecksFromFramework(true);
    framework->setCanCheck(false);
    executor.runUntilIdle();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"automaticChecks(true)", "canCheck(false)"}));

    // A second start does nothing, even with a different preference.
    service->start(true);
    EXPECT_EQ(framework->startCount, 1);
}

// This is what UpdateChecker passes once the preference has been handed over; writing any value
// here would overwrite a choice the framework already keeps.
TEST_F(UpdaterServiceTest, WithoutAValueTheFrameworkKeepsItsOwnSetting) {
    make();
    service->start(std::nullopt);
    EXPECT_EQ(framework->automaticallyChecksWrites, 0);
}

// The framework's own error comes through unchanged. The controller already exists by then and
// stays, in contrast to the refusals above; dropping the service is left to the caller.
TEST_F(UpdaterServiceTest, AFrameworkStartErrorReachesTheCallerWithItsText) {
    startError = SoftwareUpdateError(Code::invalidConfiguration, "The updater could not start.");
    make();
    try {
        service->start(true);
        // Without this a start that threw nothing would pass, since the controller exists in that
        // case too.
        FAIL() << "started";
    } catch (const SoftwareUpdateError& e) {
        EXPECT_STREQ(e.what(), "The updater could not start.");
    }
    EXPECT_TRUE(service->hasController());
}

// Calls made before the start are dropped and not saved up. If they were replayed, both counts
// would be 2. startService() passes no preference, so the one write comes from the second
// setAutomaticallyChecks().
TEST_F(UpdaterServiceTest, ChecksGoToTheControllerOnlyOnceStarted) {
    make();
    service->checkForUpdates();
    service->setAutomaticallyChecks(true);
    startService();
    service->checkForUpdates();
    service->setAutomaticallyChecks(true);
    EXPECT_EQ(framework->checkCount, 1);
    EXPECT_EQ(framework->automaticallyChecksWrites, 1);
}

TEST_F(UpdaterServiceTest, AnswersTheFrameworksQuestions) {
    make();
    startService();
    auto delegate = framework->delegate();
    auto driver = framework->userDriverDelegate();
    EXPECT_EQ(delegate->feedURLString(), "https://updates.quillcast.example/quillcast/macos/appcast.xml");
    EXPECT_FALSE(delegate->shouldPromptForPermissionToCheckAutomatically());
    EXPECT_TRUE(delegate->allowedSystemProfileKeys().empty());
    EXPECT_FALSE(delegate->shouldDownloadReleaseNotes());
    EXPECT_TRUE(driver->supportsGentleScheduledUpdateReminders());
    EXPECT_FALSE(driver->shouldHandleShowingScheduledUpdate(item(), true));
    // The one question here with a side effect: agreeing to a check also reports checking. The
    // answers before it report nothing, as the single event below shows.
    EXPECT_TRUE(delegate->mayPerformUpdateCheck());
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"checking"}));
}

// An empty result means go ahead, and an error is the refusal the framework receives. The two
// items differ only in the delta flag, so that alone causes the refusal. It is returned and not
// sent as an event.
TEST_F(UpdaterServiceTest, TheReleasePolicyDecidesWhetherAnUpdateProceeds) {
    make();
    startService();
    auto delegate = framework->delegate();
    EXPECT_EQ(delegate->shouldProceedWithUpdate(item()), std::nullopt);
    AppcastItem delta = item();
    delta.isDeltaUpdate = true;
    const auto refusal = delegate->shouldProceedWithUpdate(delta);
    ASSERT_TRUE(refusal);
    EXPECT_STREQ(refusal->what(),
                 "The update does not match Quillcast's trusted release policy. Nothing was installed.");
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(UpdaterServiceTest, FrameworkNoticesBecomeEvents) {
    make();
    startService();
    auto d = framework->delegate();
    struct Case {
        const char* name;
        std::function<void()> notice;
        std::vector<std::string> expected;
    };
    // All rows share one started service, so a row must not depend on what an earlier one left
    // behind. An abort is sorted by its code: no update becomes current, a cancelled installation
    // becomes cancelled, and other errors such as a bad signature become failed with their text.
    // The install and dismiss choices report nothing. The end of a cycle reports an error first,
    // if there is one, and then finished, the interface and whether a check is possible.
    const Case cases[] = {
        {"found", [&] { d->didFindValidUpdate(item("2.1.0")); }, {"available(2.1.0)"}},
        {"not found", [&] { d->didNotFindUpdate(SoftwareUpdateError(Code::noUpdateFound)); }, {"current"}},
        {"download", [&] { d->willDownloadUpdate(item()); }, {"downloading"}},
        {"download cancelled", [&] { d->userDidCancelDownload(); }, {"cancelled"}},
        {"extracted", [&] { d->didExtractUpdate(item()); }, {"readyToInstall"}},
        {"will install", [&] { d->willInstallUpdate(item()); }, {"readyToInstall"}},
        {"skip", [&] { d->userDidMakeChoice(platform::UpdateUserChoice::skip, item()); }, {"cancelled"}},
        {"install choice", [&] { d->userDidMakeChoice(platform::UpdateUserChoice::install, item()); }, {}},
        {"dismiss", [&] { d->userDidMakeChoice(platform::UpdateUserChoice::dismiss, item()); }, {}},
        {"abort, no update",
         [&] { d->didAbortWithError(SoftwareUpdateError(Code::noUpdateFound)); },
         {"current"}},
        {"abort, installation cancelled",
         [&] { d->didAbortWithError(SoftwareUpdateError(Code::installationCancelled)); },
         {"cancelled"}},
        {"abort, bad signature",
         [&] { d->didAbortWithError(SoftwareUpdateError(Code::feedSignatureInvalid)); },
         {"failed(The update information is not signed correctly.)"}},
        {"finish with error",
         [&] { d->didFinishUpdateCycle(SoftwareUpdateError(Code::downloadIncomplete)); },
         {"failed(The update download is incomplete.)", "finished", "userInterface(false)",
          "canCheck(true)"}},
        {"finish",
         [&] { d->didFinishUpdateCycle(std::nullopt); },
         {"finished", "userInterface(false)", "canCheck(true)"}},
    };
    for (const auto& c : cases) {
        c.notice();
        EXPECT_EQ(takeEvents(), c.expected) << c.name;
    }
}

// The interface counts as visible while the update window is active or at least one modal alert is
// open. The steps below work on one service, so each leaves the state the next one starts from.
TEST_F(UpdaterServiceTest, TheFrameworksInterfaceIsTracked) {
    make();
    startService();
    auto driver = framework->userDriverDelegate();
    driver->willHandleShowingUpdate(true, item("2.0.0"), {0, true});
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"available(2.0.0)", "userInterface(true)"}));
    EXPECT_TRUE(service->isUpdateWindowActive());
    driver->willFinishUpdateSession();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"userInterface(false)"}));

    // With false as the first argument the window does not become active. The interface is
    // reported as visible only when the user turns to the update.
    driver->willHandleShowingUpdate(false, item("2.0.0"), {1, false});
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"available(2.0.0)", "readyToInstall"}));
    EXPECT_FALSE(service->isUpdateWindowActive());
    driver->didReceiveUserAttention(item("2.0.0"));
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"userInterface(true)"}));
    driver->willFinishUpdateSession();
    // Throws away the events of closing the session, so that the alert counts below start from an
    // empty list.
    takeEvents();

    // Showing two alerts raises the depth to 2. The first modalAlertDidShow() lowers it to 1,
    // which is still visible, so three true events come out.
    driver->modalAlertWillShow();
    driver->modalAlertWillShow();
    driver->modalAlertDidShow();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"userInterface(true)", "userInterface(true)",
                                                      "userInterface(true)"}));
    // The depth goes from 1 to 0 and then stays there. A negative depth would hide the next alert,
    // because one more would only bring it back to 0. The event is sent on both calls.
    driver->modalAlertDidShow();
    driver->modalAlertDidShow();  // never below zero
    EXPECT_EQ(service->modalDepth(), 0);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"userInterface(false)", "userInterface(false)"}));
    // An open alert outlasts the update cycle: with the depth at 1 the end of the cycle reports
    // true, where it would otherwise report false.
    driver->modalAlertWillShow();
    framework->delegate()->didFinishUpdateCycle(std::nullopt);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"userInterface(true)", "finished",
                                                      "userInterface(true)", "canCheck(true)"}));
}

TEST_F(UpdaterServiceTest, ARelaunchWaitsUntilInputIsStopped) {
    make();
    startService();
    auto delegate = framework->delegate();
    int relaunches = 0;
    // False lets the framework relaunch by itself, so the handler passed along is not called.
    EXPECT_FALSE(delegate->shouldPostponeRelaunch(item(), [&] { ++relaunches; }));
    EXPECT_EQ(prepareCalls, 1);
    EXPECT_TRUE(takeEvents().empty());

    prepareAnswer = false;
    // True holds the relaunch back. The handler is not kept for later either: it has not run even
    // after the executor is drained.
    EXPECT_TRUE(delegate->shouldPostponeRelaunch(item(), [&] { ++relaunches; }));
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"failed(" + restartText + ")"}));
    executor.runUntilIdle();
    EXPECT_EQ(relaunches, 0);
    EXPECT_TRUE(events.empty());

    // Asks the hook once more, the third call, even though the refusal just before was final for
    // that request.
    delegate->willRelaunchApplication();
    EXPECT_EQ(prepareCalls, 3);
}

// The first event already gives up the fixture's reference, yet all four events of the cycle must
// still arrive: failed, finished, userInterface(false) and canCheck(true).
TEST_F(UpdaterServiceTest, AnEventHandlerMayReleaseTheService) {
    make();
    startService();
    std::weak_ptr<UpdaterService> weak = service;
    service->onEvent = [this](const UpdateServiceEvent& e) {
        events.push_back(e.description());
        // Runs for each event; from the second on the pointer is already empty and the reset does
        // nothing.
        service.reset();
    };
    {
        auto delegate = framework->delegate();  // the framework holds its delegate while it calls it
        delegate->didFinishUpdateCycle(SoftwareUpdateError(Code::feedMalformed));
    }
    // Once the local delegate is gone nothing owns the service, so the fake framework does not
    // keep it alive.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(events.size(), 4u);
}

// The reports queued by start() are still waiting when the service goes away. They have to notice
// that when the executor runs them, and neither touch the service nor send events.
TEST_F(UpdaterServiceTest, ObservationsOfAReleasedServiceReportNothing) {
    make();
    service->start(true);
    service.reset();
    executor.runUntilIdle();
    EXPECT_TRUE(events.empty());
}

}  // namespace
