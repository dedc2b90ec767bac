/*
 * Takes StandardUpdater through whole update cycles without a network or real time, and compares
 * the delegate calls it makes with an expected list. The fixture supplies a fake fetcher with
 * routed answers, a driver that replies to the update prompt, and a Recorder that serves as both
 * delegates and writes its main calls as text lines. A test first sets up info, routes and the
 * driver's answer, then calls make() to build and start the updater. After that, checkOnce() runs
 * one user check to its end, while the timer tests advance the manual executor's clock themselves.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/UserDefaults.hpp"
#include "platform/SoftwareUpdate/FakeUpdateFetcher.hpp"
#include "platform/SoftwareUpdate/StandardUpdater.hpp"
#include "platform/SoftwareUpdate/UpdaterInfoKeys.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/UpdateFeedSupport.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using quillcast::testing::FeedEntry;
using Code = SoftwareUpdateError::Code;

namespace {

constexpr const char* feedURL = "https://updates.quillcast.example/quillcast/macos/appcast.xml";
constexpr const char* archiveURL = "https://updates.quillcast.example/quillcast/macos/Quillcast-1.4.0.dmg";
// Four bytes, which lets the length cases below go one short and one over.
const Bytes archive{'D', 'M', 'G', '!'};

// Both delegates, recording every call as one line.
class Recorder final : public UpdaterDelegate, public UserDriverDelegate {
  public:
    std::vector<std::string> calls;
    // Runs after the line is stored and still inside the delegate call, so a test can inspect or
    // even release the updater in the middle of a cycle.
    std::function<void(const std::string&)> onCall;
    bool allowCheck = true;
    // The answer for updates found by a scheduled check. False gives the line "show no" and keeps
    // the driver out of it.
    bool showScheduled = false;
    // Empty lets the update go ahead. An error stops the cycle and is passed back through the
    // abort and finish calls.
    std::optional<SoftwareUpdateError> refusal;
    std::optional<AppcastItem> lastItem;

    void note(std::string line) {
        calls.push_back(line);
        if (onCall) onCall(line);
    }
    // Error codes are recorded as numbers, so a refusal with updateRefused reads "abort 1003".
    static std::string code(const SoftwareUpdateError& e) { return std::to_string(e.codeValue()); }

    // Simple questions like this one are answered without a note, so the expected lists do not
    // show when or how often they are asked.
    std::string feedURLString() override { return feedURL; }
    bool shouldPromptForPermissionToCheckAutomatically() override { return false; }
    std::vector<std::string> allowedSystemProfileKeys() override { return {}; }
    bool mayPerformUpdateCheck() override {
        note("mayCheck");
        return allowCheck;
    }
    std::optional<SoftwareUpdateError> shouldProceedWithUpdate(const AppcastItem& item) override {
        lastItem = item;
        note("proceed?" + item.displayVersionString);
        return refusal;
    }
    void didFindValidUpdate(const AppcastItem& item) override { note("found " + item.displayVersionString); }
    void didNotFindUpdate(const SoftwareUpdateError& e) override { note("notFound " + code(e)); }
    bool shouldDownloadReleaseNotes() override { return false; }
    void willDownloadUpdate(const AppcastItem&) override { note("download"); }
    void userDidCancelDownload() override { note("cancelDownload"); }
    void didExtractUpdate(const AppcastItem&) override { note("extracted"); }
    void willInstallUpdate(const AppcastItem&) override { note("install"); }
    bool shouldPostponeRelaunch(const AppcastItem&, std::function<void()>) override { return true; }
    void willRelaunchApplication() override { note("relaunch"); }
    void userDidMakeChoice(UpdateUserChoice choice, const AppcastItem&) override {
        // The choice is recorded as its number: the lists below show 1 for install and 2 for
        // dismiss.
        note("choice " + std::to_string(static_cast<int>(choice)));
    }
    void didAbortWithError(const SoftwareUpdateError& e) override { note("abort " + code(e)); }
    void didFinishUpdateCycle(const std::optional<SoftwareUpdateError>& e) override {
        note("finish " + (e ? code(*e) : std::string("ok")));
    }

    bool supportsGentleScheduledUpdateReminders() override { return true; }
    bool shouldHandleShowingScheduledUpdate(const AppcastItem&, bool) override { return showScheduled; }
    void willHandleShowingUpdate(bool show, const AppcastItem&, UpdateUserState state) override {
        note(std::string("show ") + (show ? "yes" : "no") + " stage " + std::to_string(state.stage));
    }
    // The empty overrides leave no line, so an exact list says nothing about whether they were
    // called.
    void didReceiveUserAttention(const AppcastItem&) override {}
    void willFinishUpdateSession() override { note("sessionEnd"); }
    void modalAlertWillShow() override {}
    void modalAlertDidShow() override {}
};

// Takes the place of the update prompt. With an answer set it replies at once, inside the call;
// without one it keeps the reply so that a test can give it later, even after the updater is gone.
class HoldingUserDriver final : public UpdateUserDriver {
  public:
    void showUpdateFound(const AppcastItem&, UpdateUserState, Reply reply) override {
        ++shown;
        if (answer) {
            reply(*answer);
        } else {
            held = std::move(reply);
        }
    }
    // Dismiss by default, so a plain check ends without downloading the archive.
    std::optional<UpdateUserChoice> answer = UpdateUserChoice::dismiss;
    Reply held;
    int shown = 0;
};

class StandardUpdaterTest : public ::testing::Test {
  protected:
    StandardUpdaterTest() : defaults(std::make_shared<UserDefaults>(directory.path() + "/defaults.plist")) {
        // One below the default feed entry's version of 120, so that release counts as newer.
        info = {{"CFBundleVersion", "119"},
                {std::string(UpdaterInfoKeys::publicEDKey), quillcast::testing::releaseKeyBase64()}};
        FeedEntry entry;
        // Signed over the same four bytes that are routed as the archive, so an unchanged install
        // passes verification.
        entry.signature = quillcast::testing::signatureBase64(archive);
        goodFeed = quillcast::testing::signedFeed({entry});
        fetcher->route(feedURL, goodFeed);
        fetcher->route(archiveURL, archive);
    }
    // Builds a new updater, dropping the fixture's reference to an earlier one, and starts it. The
    // delegates are taken as weak pointers, so the fixture's own reference keeps the recorder
    // alive. If start() throws, updater still holds the object that failed to start.
    void make() {
        updater = std::make_shared<StandardUpdater>(
            info, recorder, recorder, StandardUpdater::Collaborators{fetcher, driver, defaults});
        updater->start();
    }
    // Runs one user check until nothing is left to do and returns its lines. The exchange leaves
    // the list empty, so a loop can call this again without mixing cycles.
    std::vector<std::string> checkOnce() {
        recorder->calls.clear();
        updater->checkForUpdates();
        executor.runUntilIdle();
        return std::exchange(recorder->calls, {});
    }

    // Declared first and so destroyed last, after the updater and the other helpers. The updater
    // is declared last and goes first, while they all still exist.
    ManualExecutor executor;
    quillcast::testing::TemporaryDirectory directory;
    std::shared_ptr<UserDefaults> defaults;
    PropertyList::Dictionary info;
    Bytes goodFeed;
    std::shared_ptr<FakeUpdateFetcher> fetcher = std::make_shared<FakeUpdateFetcher>();
    std::shared_ptr<HoldingUserDriver> driver = std::make_shared<HoldingUserDriver>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<StandardUpdater> updater;
};

using Calls = std::vector<std::string>;

TEST_F(StandardUpdaterTest, StartNeedsAPublicKeyAndASecureFeed) {
    const struct {
        const char* name;
        std::function<void(PropertyList::Dictionary&)> change;
    } cases[] = {
        {"no key", [](auto& i) { i.erase(std::string(UpdaterInfoKeys::publicEDKey)); }},
        {"short key",
         [](auto& i) { i[std::string(UpdaterInfoKeys::publicEDKey)] = Base64::encode(Bytes(31, 1)); }},
    };
    // The changes build on each other in info: the first case removes the key and the second
    // writes a bad one. That one is valid Base64 but decodes to 31 bytes, one short of an Ed25519
    // public key.
    for (const auto& c : cases) {
        c.change(info);
        EXPECT_THROW(make(), SoftwareUpdateError) << c.name;
    }
    // With a good key back in place, the two failures below can only come from the feed address.
    info[std::string(UpdaterInfoKeys::publicEDKey)] = quillcast::testing::releaseKeyBase64();
    // An empty delegate pointer cannot supply an address, and info has no feed entry yet, so
    // start() finds none.
    updater = std::make_shared<StandardUpdater>(info, std::weak_ptr<UpdaterDelegate>(),
                                                std::weak_ptr<UserDriverDelegate>(),
                                                StandardUpdater::Collaborators{fetcher, driver, defaults});
    EXPECT_THROW(updater->start(), SoftwareUpdateError) << "no delegate and no feed entry";
    info[std::string(UpdaterInfoKeys::feedURL)] =
        "http://updates.quillcast.example/quillcast/macos/appcast.xml";
    updater = std::make_shared<StandardUpdater>(info, std::weak_ptr<UpdaterDelegate>(),
                                                std::weak_ptr<UserDriverDelegate>(),
                                                StandardUpdater::Collaborators{fetcher, driver, defaults});
    EXPECT_THROW(updater->start(), SoftwareUpdateError) << "http feed";
}

TEST_F(StandardUpdaterTest, AUserCheckOffersAVerifiedNewerRelease) {
    make();
    EXPECT_TRUE(updater->canCheckForUpdates());
    // Asks the updater at each step whether a new check is allowed. It must say no from the first
    // question about the update onwards and yes again at "sessionEnd" and "finish".
    recorder->onCall = [&](const std::string& line) {
        if (line == "mayCheck") return;
        // Free again only once the cycle is over.
        EXPECT_EQ(updater->canCheckForUpdates(), line.starts_with("finish") || line == "sessionEnd") << line;
    };
    EXPECT_EQ(checkOnce(), (Calls{"mayCheck", "proceed?1.4.0", "found 1.4.0", "show yes stage 0", "choice 2",
                                  "sessionEnd", "finish ok"}));
    EXPECT_TRUE(updater->canCheckForUpdates());
    ASSERT_TRUE(recorder->lastItem);
    // Parsing alone leaves this status unknown, so the value shows that the feed's signature was
    // verified before the delegate saw the item.
    EXPECT_EQ(recorder->lastItem->signingValidationStatus, AppcastItem::SigningValidationStatus::validated);
    // Only the feed was requested: the driver dismissed the update, so the archive was left alone.
    ASSERT_EQ(fetcher->requests().size(), 1u);
    EXPECT_EQ(fetcher->requests()[0].host, "updates.quillcast.example");
}

TEST_F(StandardUpdaterTest, OnlyNewerFullMacReleasesAreOffered) {
    // Each entry fails for a different reason. Version 119 equals the installed one, 130 is a
    // delta, 131 is for Windows, and "13a" is not a plain number. The higher versions show that
    // being newer is not enough.
    FeedEntry same;
    same.version = "119";
    FeedEntry delta;
    delta.version = "130";
    delta.enclosureExtra = " qc:deltaFrom=\"119\"";
    FeedEntry windows;
    windows.version = "131";
    windows.extra = "<qc:os>windows</qc:os>";
    FeedEntry odd;
    odd.version = "13a";
    fetcher->route(feedURL, quillcast::testing::signedFeed({same, delta, windows, odd}));
    make();
    // Finding nothing is reported through "notFound" and as the cycle's result, with no "abort"
    // line.
    EXPECT_EQ(checkOnce(), (Calls{"mayCheck", "notFound 1001", "finish 1001"}));
}

TEST_F(StandardUpdaterTest, ADownloadedFeedThatFailsAnyCheckIsRefused) {
    const auto flipped = [&] {
        Bytes b = goodFeed;
        // A single changed bit after signing, so the signature no longer matches the feed.
        b[60] ^= 1;
        return b;
    }();
    FakeUpdateFetcher::Response redirectAway;
    redirectAway.redirectTo = "https://quillcast.example/appcast.xml";
    FakeUpdateFetcher::Response redirectHTTP;
    redirectHTTP.redirectTo = "http://updates.quillcast.example/quillcast/macos/appcast.xml";
    FakeUpdateFetcher::Response offline;
    offline.error = SoftwareUpdateError(Code::feedUnavailable);
    // The redirect, offline and size cases fail in the fetcher, the others in the checks after it.
    // The oversize body is 2 << 20, or 2,097,152 bytes, and has to be reported as too large, not
    // as badly signed.
    const struct {
        const char* name;
        FakeUpdateFetcher::Response response;
        Code expected;
    } cases[] = {
        {"tampered", {flipped, {}, {}, false}, Code::feedSignatureInvalid},
        {"unsigned",
         {[] {
              const std::string plain = quillcast::testing::feedXML({FeedEntry{}});
              return Bytes(plain.begin(), plain.end());
          }(),
          {},
          {},
          false},
         Code::feedSignatureInvalid},
        {"other key",
         {quillcast::testing::signedFeed({FeedEntry{}}, quillcast::testing::rfc8032::test2Seed),
          {},
          {},
          false},
         Code::feedSignatureInvalid},
        {"signed but malformed",
         {[] {
              // Signed with the right key but holding an empty item. It passes the signature
              // check, so the refusal must come from the parser.
              const std::string bad = "<rss><channel><item></item></channel></rss>";
              return UpdateSignatures::signFeed(viewOf(bad), quillcast::testing::releaseKey());
          }(),
          {},
          {},
          false},
         Code::feedMalformed},
        {"redirect off host", redirectAway, Code::redirectedOffHost},
        {"redirect to http", redirectHTTP, Code::redirectedOffHost},
        {"offline", offline, Code::feedUnavailable},
        {"oversize", {Bytes(2 << 20, ' '), {}, {}, false}, Code::downloadTooLarge},
    };
    make();
    // One updater runs through the whole table. Each round therefore also shows that a failed
    // check leaves it ready for the next one.
    for (const auto& c : cases) {
        fetcher->route(feedURL, c.response);
        const std::string code = std::to_string(static_cast<int>(c.expected));
        EXPECT_EQ(checkOnce(), (Calls{"mayCheck", "abort " + code, "finish " + code})) << c.name;
        EXPECT_TRUE(updater->canCheckForUpdates()) << c.name;
    }
}

TEST_F(StandardUpdaterTest, ARefusedUpdateEndsTheCycleWithTheDelegatesError) {
    recorder->refusal = SoftwareUpdateError(Code::updateRefused, "Not for you.");
    make();
    // The refusal comes before "found" and before the driver is asked, so the user sees nothing of
    // this update.
    EXPECT_EQ(checkOnce(), (Calls{"mayCheck", "proceed?1.4.0", "abort 1003", "finish 1003"}));
    EXPECT_EQ(driver->shown, 0);
}

TEST_F(StandardUpdaterTest, AnInstallDownloadsAndVerifiesButRunsNothing) {
    driver->answer = UpdateUserChoice::install;
    make();
    // The archive is downloaded and verified, then the cycle ends with error 4008. There is no
    // "install" or "relaunch" line, and the session ends before the abort is reported.
    EXPECT_EQ(checkOnce(), (Calls{"mayCheck", "proceed?1.4.0", "found 1.4.0", "show yes stage 0", "choice 1",
                                  "download", "extracted", "sessionEnd", "abort 4008", "finish 4008"}));
    ASSERT_EQ(fetcher->requests().size(), 2u);
    // The second request carries the exact length from the feed, four bytes here, as well as the
    // general upper limit.
    EXPECT_EQ(fetcher->requests()[1].expectedBytes, archive.size());
    EXPECT_EQ(fetcher->requests()[1].maxBytes, StandardUpdater::maxArchiveBytes);
}

TEST_F(StandardUpdaterTest, ABadArchiveIsRefusedBeforeAnythingTouchesIt) {
    driver->answer = UpdateUserChoice::install;
    FakeUpdateFetcher::Response away;
    away.redirectTo = "https://mirror.example/Quillcast-1.4.0.dmg";
    // The signed archive has four bytes. The tampered one keeps that length, so only its signature
    // is wrong; three bytes are incomplete and five too large.
    const struct {
        const char* name;
        FakeUpdateFetcher::Response response;
        Code expected;
    } cases[] = {
        {"tampered", {Bytes{'D', 'M', 'G', '?'}, {}, {}, false}, Code::archiveSignatureInvalid},
        {"short", {Bytes{'D', 'M', 'G'}, {}, {}, false}, Code::downloadIncomplete},
        {"long", {Bytes{'D', 'M', 'G', '!', '!'}, {}, {}, false}, Code::downloadTooLarge},
        {"redirect off host", away, Code::redirectedOffHost},
    };
    make();
    for (const auto& c : cases) {
        fetcher->route(archiveURL, c.response);
        const Calls calls = checkOnce();
        const std::string code = std::to_string(static_cast<int>(c.expected));
        // The list is not compared as a whole, since the step that fails differs by case. What
        // counts is that extraction was not reported and that the cycle ended with the right code.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "extracted"), 0) << c.name;
        EXPECT_EQ(calls.back(), "finish " + code) << c.name;
    }
}

TEST_F(StandardUpdaterTest, AnArchiveOffTheFeedsHostIsNeverFetched) {
    driver->answer = UpdateUserChoice::install;
    for (const char* url : {"http://updates.quillcast.example/quillcast/macos/Quillcast-1.4.0.dmg",
                            "https://elsewhere.example/quillcast/macos/Quillcast-1.4.0.dmg"}) {
        FeedEntry entry;
        entry.url = url;
        // The signature is good and the archive is routed at this address, so a download would
        // succeed if it were tried. Only the scheme in the first case and the host in the second
        // can cause the refusal.
        entry.signature = quillcast::testing::signatureBase64(archive);
        fetcher->route(feedURL, quillcast::testing::signedFeed({entry}));
        fetcher->route(url, archive);
        make();
        EXPECT_EQ(checkOnce().back(), "finish 2004") << url;
    }
}

TEST_F(StandardUpdaterTest, ScheduledChecksRunOnTheTimerAndShowNothing) {
    // Set before make(), so the updater starts with a two-hour interval.
    info[std::string(UpdaterInfoKeys::scheduledCheckInterval)] = 7200;
    make();
    // Automatic checks are off with these fresh defaults, so starting the updater sets no timer.
    EXPECT_FALSE(updater->hasScheduledCheck());
    updater->setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(defaults->boolean(StandardUpdater::automaticallyChecksKey), true);
    executor.runUntilIdle();  // never checked: at once
    // A scheduled find is announced to the delegate, but nobody is asked for a choice, so there is
    // no "choice" or "sessionEnd" line and the cycle ends without an error.
    EXPECT_EQ(std::exchange(recorder->calls, {}),
              (Calls{"mayCheck", "proceed?1.4.0", "found 1.4.0", "show no stage 0", "finish ok"}));
    EXPECT_EQ(driver->shown, 0);

    // One second before the interval is over nothing may happen; the next second brings a full
    // cycle of five lines.
    executor.advance(7199);
    EXPECT_TRUE(recorder->calls.empty());
    executor.advance(1);
    EXPECT_EQ(recorder->calls.size(), 5u);

    // A declined check waits a whole interval instead of asking again at once.
    recorder->calls.clear();
    recorder->allowCheck = false;
    executor.advance(7200);
    // A retry right after the refusal would add a second "mayCheck" here.
    executor.advance(1);
    EXPECT_EQ(recorder->calls, (Calls{"mayCheck"}));
    recorder->allowCheck = true;
    // With the one second already advanced this makes 7200 since the refusal, so the next check is
    // due.
    executor.advance(7199);
    // One line from the declined check plus five from the full cycle.
    EXPECT_EQ(recorder->calls.size(), 6u);

    updater->setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(updater->hasScheduledCheck());
    recorder->calls.clear();
    // Long enough for 13 more intervals of 7200 seconds, so a timer left running would show up.
    executor.advance(100'000);
    EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(StandardUpdaterTest, TheIntervalIsNeverShorterThanAnHour) {
    // One second is asked for, but the checks below expect 3600.
    info[std::string(UpdaterInfoKeys::scheduledCheckInterval)] = 1;
    make();
    updater->setAutomaticallyChecksForUpdates(true);
    executor.runUntilIdle();
    // Drops the lines of the immediate first check, so what follows comes from the timer.
    recorder->calls.clear();
    executor.advance(3599);
    EXPECT_TRUE(recorder->calls.empty());
    executor.advance(1);
    EXPECT_FALSE(recorder->calls.empty());
}

TEST_F(StandardUpdaterTest, AReleasedUpdaterNeverCompletesItsFetch) {
    // The last member set to true makes the fetcher hold this answer until completeHeld() is
    // called.
    FakeUpdateFetcher::Response held{goodFeed, {}, {}, true};
    fetcher->route(feedURL, held);
    make();
    updater->checkForUpdates();
    std::weak_ptr<StandardUpdater> weak = updater;
    updater.reset();
    // Expires at once, although a fetch is still waiting: the pending request must not hold a
    // strong reference to the updater.
    EXPECT_TRUE(weak.expired());
    fetcher->completeHeld();
    executor.runUntilIdle();
    // The delegate is asked before the fetch starts, so this line was there already. The late
    // answer adds nothing to it.
    EXPECT_EQ(recorder->calls, (Calls{"mayCheck"}));
}

TEST_F(StandardUpdaterTest, ADelegateMayReleaseTheUpdaterFromAnyCallback) {
    driver->answer = UpdateUserChoice::install;
    for (const char* releaseAt :
         {"mayCheck", "found 1.4.0", "show yes stage 0", "choice 1", "download", "extracted", "abort 4008"}) {
        make();
        std::weak_ptr<StandardUpdater> weak = updater;
        recorder->calls.clear();
        // Drops the fixture's reference while the updater is still inside its own delegate call.
        // The updater has to cope with losing its owner there and must not touch freed members
        // once the call returns.
        recorder->onCall = [&, releaseAt](const std::string& line) {
            if (line == releaseAt) updater.reset();
        };
        updater->checkForUpdates();
        executor.runUntilIdle();
        recorder->onCall = nullptr;
        // Also proves that the callback was reached: otherwise the fixture would still own the
        // updater.
        EXPECT_TRUE(weak.expired()) << releaseAt;
    }
}

TEST_F(StandardUpdaterTest, AUserAnswerAfterTheUpdaterIsGoneDoesNothing) {
    // With no answer set, the driver keeps the reply and the cycle stops at the prompt.
    driver->answer.reset();
    make();
    updater->checkForUpdates();
    executor.runUntilIdle();
    ASSERT_TRUE(driver->held);
    updater.reset();
    recorder->calls.clear();
    // The reply outlives the updater, so it has to notice that its target is gone. An install
    // answer is used because it would otherwise start a download and leave lines.
    driver->held(UpdateUserChoice::install);
    executor.runUntilIdle();
    EXPECT_TRUE(recorder->calls.empty());
}

}  // namespace
