#include "platform/SoftwareUpdate/StandardUpdater.hpp"

#include <algorithm>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/Executor.hpp"
#include "platform/Foundation/Base64.hpp"
#include "platform/Foundation/IntegerParsing.hpp"
#include "platform/Foundation/UserDefaults.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/SoftwareUpdate/Appcast.hpp"
#include "platform/SoftwareUpdate/LiveUpdateFetcher.hpp"
#include "platform/SoftwareUpdate/URLComponents.hpp"
#include "platform/SoftwareUpdate/UpdateSignatures.hpp"
#include "platform/SoftwareUpdate/UpdaterInfoKeys.hpp"

namespace quillcast::platform {
namespace {

using Code = SoftwareUpdateError::Code;

const Logger& log() {
    static const Logger logger("com.quillcast.mac", "update");
    return logger;
}

double wallNow() {
    return Executor::current().clock().wallTime();
}

const PropertyList* entry(const PropertyList::Dictionary& info, std::string_view key) {
    const auto found = info.find(key);
    return found == info.end() ? nullptr : &found->second;
}

// The build number as an unsigned value; nothing for anything but plain digits.
std::optional<std::uint64_t> buildNumber(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return parseInteger<std::uint64_t>(text);
}

}  // namespace

StandardUpdater::StandardUpdater(PropertyList::Dictionary info, std::weak_ptr<UpdaterDelegate> delegate,
                                 std::weak_ptr<UserDriverDelegate> userDriverDelegate,
                                 Collaborators collaborators)
    : info_(std::move(info)),
      delegate_(std::move(delegate)),
      userDriverDelegate_(std::move(userDriverDelegate)),
      collaborators_(std::move(collaborators)) {
    if (collaborators_.defaults) {
        automaticallyChecksForUpdates_ =
            collaborators_.defaults->boolean(automaticallyChecksKey).value_or(false);
    }
}

StandardUpdater::~StandardUpdater() {
    if (scheduled_) scheduled_->cancel();
}

SoftwareUpdaterFactory StandardUpdater::factory(PropertyList::Dictionary info) {
    return [info = std::move(info)](std::weak_ptr<UpdaterDelegate> delegate,
                                    std::weak_ptr<UserDriverDelegate> userDriverDelegate) {
        return std::make_shared<StandardUpdater>(
            info, std::move(delegate), std::move(userDriverDelegate),
            Collaborators{std::make_shared<LiveUpdateFetcher>(), std::make_shared<AnsweringUserDriver>(),
                          UserDefaults::standard()});
    };
}

void StandardUpdater::start() {
    if (started_) return;
    const PropertyList* keyEntry = entry(info_, UpdaterInfoKeys::publicEDKey);
    const auto keyBytes = keyEntry && keyEntry->string() ? Base64::decode(*keyEntry->string()) : std::nullopt;
    if (!keyBytes || keyBytes->size() != Curve25519::Signing::PublicKey::byteCount) {
        throw SoftwareUpdateError(Code::invalidConfiguration);
    }
    key_.emplace(*keyBytes);

    auto delegate = delegate_.lock();
    if (delegate) {
        feedURL_ = delegate->feedURLString();
    } else if (const PropertyList* feed = entry(info_, UpdaterInfoKeys::feedURL); feed && feed->string()) {
        feedURL_ = *feed->string();
    }
    const auto feed = URLComponents::parse(feedURL_);
    if (!feed || !feed->isSecureOn(feed->host)) throw SoftwareUpdateError(Code::invalidConfiguration);
    host_ = feed->host;

    if (const PropertyList* interval = entry(info_, UpdaterInfoKeys::scheduledCheckInterval)) {
        if (auto seconds = interval->integer())
            interval_ = std::max(static_cast<double>(*seconds), minimumCheckInterval);
    }
    started_ = true;
    canCheckForUpdates_ = true;
    schedule();
}

void StandardUpdater::setAutomaticallyChecksForUpdates(bool value) {
    if (collaborators_.defaults) collaborators_.defaults->set(std::string(automaticallyChecksKey), value);
    automaticallyChecksForUpdates_ = value;
    schedule();
}

// One pending scheduled check while automatic checks are on: `after` seconds from now, else
// `interval_` after the last check of any kind (at once when that is overdue).
void StandardUpdater::schedule(std::optional<double> after) {
    if (scheduled_) scheduled_->cancel();
    scheduled_.reset();
    if (!started_ || !automaticallyChecksForUpdates()) return;
    const double last =
        collaborators_.defaults ? collaborators_.defaults->number(lastCheckTimeKey).value_or(0) : 0;
    const double delay = after.value_or(std::clamp(last + interval_ - wallNow(), 0.0, interval_));
    std::weak_ptr<StandardUpdater> weak = weak_from_this();
    scheduled_ = DispatchQueue::main()->asyncAfter(delay, [weak] {
        if (auto self = weak.lock()) {
            self->scheduled_.reset();
            self->beginCheck(false);
            // A check the delegate declined waits a whole interval.
            if (!self->scheduled_ && self->canCheckForUpdates()) self->schedule(self->interval_);
        }
    });
}

void StandardUpdater::beginCheck(bool userInitiated) {
    if (!started_ || !canCheckForUpdates()) return;
    auto self = shared_from_this();  // a delegate call may release the owner
    auto delegate = delegate_.lock();
    if (!delegate || !delegate->mayPerformUpdateCheck()) return;
    if (scheduled_) scheduled_->cancel();
    scheduled_.reset();
    canCheckForUpdates_ = false;
    if (collaborators_.defaults) collaborators_.defaults->set(std::string(lastCheckTimeKey), wallNow());
    log().info("update_check user=%s", boolText(userInitiated));
    std::weak_ptr<StandardUpdater> weak = self;
    fetch_ = collaborators_.fetcher->fetch(
        UpdateFetchRequest{feedURL_, host_, Appcast::maxFeedBytes + 128, std::nullopt},
        [weak, userInitiated](UpdateFetchResult result) {
            if (auto updater = weak.lock()) updater->feedArrived(std::move(result), userInitiated);
        });
}

void StandardUpdater::feedArrived(UpdateFetchResult result, bool userInitiated) {
    auto self = shared_from_this();
    fetch_.reset();
    if (auto* error = std::get_if<SoftwareUpdateError>(&result)) return finish(*error, true);
    Appcast feed;
    try {
        feed = Appcast::parse(UpdateSignatures::verifiedFeed(std::get<Bytes>(result), *key_));
    } catch (const SoftwareUpdateError& error) {
        return finish(error, true);
    }

    // The newest full macOS release; older and equal builds are not offers.
    const auto installedText = entry(info_, "CFBundleVersion");
    const std::uint64_t installed =
        installedText && installedText->string() ? buildNumber(*installedText->string()).value_or(0) : 0;
    std::optional<AppcastItem> best;
    std::uint64_t bestBuild = installed;
    for (const AppcastItem& item : feed.items) {
        const auto build = buildNumber(item.versionString);
        if (!item.isMacOsUpdate() || item.isDeltaUpdate || !build || *build <= bestBuild) continue;
        bestBuild = *build;
        best = item;
    }
    if (!best) {
        const SoftwareUpdateError none(Code::noUpdateFound);
        if (auto delegate = delegate_.lock()) delegate->didNotFindUpdate(none);
        return finish(none, false);
    }
    best->signingValidationStatus = AppcastItem::SigningValidationStatus::validated;
    offer(std::move(*best), userInitiated);
}

void StandardUpdater::offer(AppcastItem item, bool userInitiated) {
    auto self = shared_from_this();
    auto delegate = delegate_.lock();
    if (!delegate) return finish(std::nullopt, false);
    if (auto refusal = delegate->shouldProceedWithUpdate(item)) return finish(*refusal, true);
    delegate->didFindValidUpdate(item);
    log().info("update_found version=%s", item.displayVersionString.c_str());

    const UpdateUserState state{0, userInitiated};
    bool show = userInitiated;
    auto driverDelegate = userDriverDelegate_.lock();
    if (!userInitiated && driverDelegate)
        show = driverDelegate->shouldHandleShowingScheduledUpdate(item, false);
    if (driverDelegate) driverDelegate->willHandleShowingUpdate(show, item, state);
    if (!show) return finish(std::nullopt, false);

    sessionShown_ = true;
    std::weak_ptr<StandardUpdater> weak = self;
    auto answered = std::make_shared<bool>(false);
    collaborators_.userDriver->showUpdateFound(item, state, [weak, item, answered](UpdateUserChoice choice) {
        if (*answered) return;
        *answered = true;
        if (auto updater = weak.lock()) updater->userChose(choice, item);
    });
}

void StandardUpdater::userChose(UpdateUserChoice choice, const AppcastItem& item) {
    auto self = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->userDidMakeChoice(choice, item);
    if (choice != UpdateUserChoice::install) return finish(std::nullopt, false);

    if (auto delegate = delegate_.lock()) delegate->willDownloadUpdate(item);
    if (item.contentLength == 0 || item.contentLength > maxArchiveBytes) {
        return finish(SoftwareUpdateError(Code::downloadTooLarge), true);
    }
    std::weak_ptr<StandardUpdater> weak = self;
    fetch_ = collaborators_.fetcher->fetch(
        UpdateFetchRequest{item.fileURL.value_or(""), host_, maxArchiveBytes, item.contentLength},
        [weak, item](UpdateFetchResult result) {
            if (auto updater = weak.lock()) updater->archiveArrived(std::move(result), item);
        });
}

void StandardUpdater::archiveArrived(UpdateFetchResult result, const AppcastItem& item) {
    auto self = shared_from_this();
    fetch_.reset();
    if (auto* error = std::get_if<SoftwareUpdateError>(&result)) return finish(*error, true);
    try {
        UpdateSignatures::verifyArchive(std::get<Bytes>(result), item, *key_);
    } catch (const SoftwareUpdateError& error) {
        return finish(error, true);
    }
    log().info("update_verified version=%s", item.displayVersionString.c_str());
    // Verified, and never opened or run here: the bytes go with `result`.
    if (auto delegate = delegate_.lock()) delegate->didExtractUpdate(item);
    finish(SoftwareUpdateError(Code::installationUnavailable), true);
}

void StandardUpdater::finish(const std::optional<SoftwareUpdateError>& error, bool aborted) {
    auto self = shared_from_this();
    if (error && aborted) log().error("update_failed code=%d", error->codeValue());
    canCheckForUpdates_ = true;  // before the delegate hears of the end, so it reads the new value
    if (std::exchange(sessionShown_, false)) {
        if (auto driverDelegate = userDriverDelegate_.lock()) driverDelegate->willFinishUpdateSession();
    }
    if (auto delegate = delegate_.lock()) {
        if (error && aborted) delegate->didAbortWithError(*error);
        delegate->didFinishUpdateCycle(error);
    }
    schedule();
}

}  // namespace quillcast::platform
