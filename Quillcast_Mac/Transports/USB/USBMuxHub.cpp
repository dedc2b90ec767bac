/*
 * Keeps one client listening to usbmux and a table of attached devices, and posts a notification
 * as devices come and go. start() sends Listen and listenResult() takes the outcome: success opens
 * the way for broadcast() to fill the table, failure arms a timer that calls start() again. When a
 * listening connection fails, lost() empties the table and arms the same timer. connect() is apart
 * from all this and dials with a client of its own. The listening state has no lock and belongs to
 * the environment's queue.
 */
#include "Quillcast_Mac/Transports/USB/USBMuxHub.hpp"

#include <cstdlib>
#include <cstring>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

using platform::PropertyList;

namespace {
const platform::Logger& usbLog() {
    static const platform::Logger logger("com.quillcast.mac", "usb");
    return logger;
}
}  // namespace

std::string usbmuxdSocketPath() {
    const char* configured = std::getenv("USBMUXD_SOCKET_ADDRESS");
    if (configured == nullptr || *configured == '\0') return "/var/run/usbmuxd";
    std::string path = configured;
    // Only a leading prefix is cut: "UNIX:/tmp/mux" gives "/tmp/mux", and a plain path is used as
    // it is.
    if (path.rfind("UNIX:", 0) == 0) path.erase(0, 5);
    return path;
}

std::shared_ptr<USBMuxHub> USBMuxHub::make(Environment environment) {
    QC_PRECONDITION(environment.open && environment.queue && environment.center,
                    "USBMuxHub needs its environment");
    return std::shared_ptr<USBMuxHub>(new USBMuxHub(std::move(environment)));
}

const std::shared_ptr<USBMuxHub>& USBMuxHub::shared() {
    static const std::shared_ptr<USBMuxHub> hub = [] {
        auto made =
            make(Environment{[] { return platform::UnixStreamConnection::live(usbmuxdSocketPath()); },
                             platform::DispatchQueue::main(), platform::NotificationCenter::defaultCenter(),
                             USBMuxClientIdentity::main(), usbmuxdSocketPath()});
        // The hub belongs to the main queue; the first caller may be on another one.
        platform::DispatchQueue::main()->async([made] { made->start(); });
        return made;
    }();
    return hub;
}

// Does not go through stop(): that would post the detached devices, and post() needs
// shared_from_this(), which throws once the last owner is gone.
USBMuxHub::~USBMuxHub() {
    if (retry_) retry_->cancel();
    if (client_) client_->cancel();
}

void USBMuxHub::start(StartCompletion completion) {
    started_ = true;
    if (listening_) {
        // Answered through the queue, so the completion does not run inside start().
        if (completion) env_.queue->async([completion] { completion(std::nullopt); });
        return;
    }
    if (completion) waiting_.push_back(std::move(completion));
    if (client_) return;  // a Listen is under way; its outcome answers this start too
    // An explicit start does not wait for the timer; it replaces the planned retry with an attempt
    // now.
    if (retry_) {
        retry_->cancel();
        retry_ = nullptr;
    }
    // Each attempt gets a new client, because one that failed or was cancelled refuses further
    // requests.
    auto client = USBMuxClient::make(env_.open(), env_.queue, env_.identity);
    client->setReplyDeadline(env_.replyDeadlineSeconds);
    client_ = client;
    std::weak_ptr<USBMuxHub> weak = weak_from_this();
    // Broadcasts arrive unasked, so reading must go on after the reply to Listen has come.
    client->setKeepsReading(true);
    client->setBroadcastHandler([weak](const Dictionary& message) {
        if (auto self = weak.lock()) self->broadcast(message);
    });
    client->start();
    std::weak_ptr<USBMuxClient> weakClient = client;
    client->send("Listen", {},
                 [weak, weakClient](const std::optional<USBMuxError>& error, const Dictionary& reply) {
                     auto self = weak.lock();
                     auto client = weakClient.lock();
                     // A client that stop() or a later attempt has replaced must not change the
                     // hub's state with its late answer.
                     if (!self || !client || self->client_ != client) return;
                     self->listenResult(client, error ? error : USBMuxClient::resultError(reply));
                 });
}

void USBMuxHub::listenResult(const std::shared_ptr<USBMuxClient>& client,
                             const std::optional<USBMuxError>& error) {
    // The list is taken out first, so a completion that calls start() again adds to a fresh list
    // and not to the one being walked.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    if (error) {
        // Once per outage: the retries every 2 s would otherwise say the same for as long as it lasts.
        if (!failureTold_) {
            const std::string reason =
                error->kind() == USBMuxError::Kind::system
                    ? std::string(std::strerror(static_cast<int>(error->code())))
                    : error->description().value_or("a Result without a number");
            usbLog().error("usbmux_listen_failed error=%s: %s code=%lld", env_.address.c_str(), reason.c_str(),
                           static_cast<long long>(error->code()));
            failureTold_ = true;
        }
        // Closes the connection after a refused Listen, where the client itself has not failed;
        // after a failure of the client this does nothing.
        client->cancel();
        client_ = nullptr;
        scheduleRetry();
    } else {
        listening_ = true;
        if (failureTold_) usbLog().notice("usbmux_listen_recovered address=%s", env_.address.c_str());
        failureTold_ = false;
        std::weak_ptr<USBMuxHub> weak = weak_from_this();
        std::weak_ptr<USBMuxClient> weakClient = client;
        // Installed only now, because until the answer a failure reaches the hub through Listen's
        // completion. Having both would handle one failure twice.
        client->setFailureHandler([weak, weakClient](const USBMuxError&) {
            auto self = weak.lock();
            if (self && self->client_ == weakClient.lock()) self->lost();
        });
    }
    // Called last, when the listening state or the retry is already settled, so that completions
    // see the result in place.
    for (auto& completion : waiting) completion(error);
}

void USBMuxHub::lost() {
    usbLog().info("usbmux_hub_lost devices=%zu", devices_.size());
    // Cleared before scheduleRetry(), which does nothing while a client is set. No cancel is
    // needed: the client closed its connection before it reported the failure.
    client_ = nullptr;
    listening_ = false;
    detachAll();
    scheduleRetry();
}

void USBMuxHub::scheduleRetry() {
    if (!started_ || client_) return;
    if (retry_) retry_->cancel();
    std::weak_ptr<USBMuxHub> weak = weak_from_this();
    retry_ = env_.queue->asyncAfter(listenRetrySeconds, [weak] {
        auto self = weak.lock();
        // The state is checked again when the timer fires, as the hub may have stopped or started
        // another client meanwhile.
        if (!self || !self->started_ || self->client_) return;
        // Forgotten before start(), which would otherwise cancel the work item that is running.
        self->retry_ = nullptr;
        self->start();
    });
}

void USBMuxHub::stop() {
    started_ = false;
    if (retry_) {
        retry_->cancel();
        retry_ = nullptr;
    }
    listening_ = false;
    // Moving the pointer out empties client_ first. Cancelling can run Listen's completion at
    // once, and that completion then sees its client is no longer current and arms no retry.
    if (auto client = std::move(client_)) client->cancel();
    detachAll();
}

void USBMuxHub::detachAll() {
    // The table is emptied before the first post, so observers do not find devices that are being
    // reported gone. The made-up messages carry just the type and the id, without "Properties".
    auto devices = std::move(devices_);
    devices_.clear();
    for (const auto& [id, entry] : devices)
        post(deviceDetachedNotification,
             Dictionary{{"MessageType", PropertyList("Detached")}, {"DeviceID", PropertyList(id)}});
}

void USBMuxHub::broadcast(const Dictionary& message) {
    // Device notifications count only while the daemon has accepted our Listen: one that arrives
    // before the answer, or after a refused Listen, would list a device no later loss ever clears.
    if (!listening_) return;
    auto type = message.find("MessageType");
    const std::string* name = type == message.end() ? nullptr : type->second.string();
    if (!name) return;
    auto idEntry = message.find("DeviceID");
    std::optional<std::int64_t> id;
    if (idEntry != message.end()) id = idEntry->second.integer();
    if (*name == "Attached") {
        // A second "Attached" for the same id replaces the stored message. Without an integer id
        // the table stays as it is, but the notification is still posted, here and for "Detached".
        if (id) devices_[*id] = message;
        post(deviceAttachedNotification, message);
    } else if (*name == "Detached") {
        if (id) devices_.erase(*id);
        post(deviceDetachedNotification, message);
    }
}

void USBMuxHub::post(const char* name, const Dictionary& message) {
    platform::Notification::UserInfo info;
    for (const auto& [key, value] : message) info.emplace(key, value);
    env_.center->post(name, shared_from_this(), std::move(info));
}

// Works whether or not the hub is listening. The returned client lets the caller cancel the dial,
// on `queue`; cancelled before the block below runs, the request completes with ECANCELED.
std::shared_ptr<USBMuxClient> USBMuxHub::connect(std::int64_t deviceID, std::uint16_t port,
                                                 std::shared_ptr<platform::DispatchQueue> queue,
                                                 ConnectCompletion completion) const {
    QC_PRECONDITION(queue && completion, "USBMuxHub::connect needs a queue and a completion");
    auto client = USBMuxClient::make(env_.open(), queue, env_.identity);
    Dictionary keys{{"DeviceID", PropertyList(deviceID)}, {"PortNumber", PropertyList(swappedPort(port))}};
    // The client lives on its queue; its completion keeps it alive until the daemon answers, the
    // connection fails or the dial is cancelled.
    queue->async([client, keys = std::move(keys), completion = std::move(completion)]() mutable {
        client->start();
        client->send("Connect", std::move(keys),
                     [client, completion = std::move(completion)](const std::optional<USBMuxError>& error,
                                                                  const Dictionary& reply) mutable {
                         // A dial fails either on the connection or by the daemon's Result; both
                         // end in the same path.
                         auto failure = error ? error : USBMuxClient::resultError(reply);
                         auto done = std::move(completion);
                         // Moving the client out of the lambda ends the cycle in which the client
                         // stored a completion that owned it. The local keeps it alive until
                         // `done` returns.
                         auto self = std::move(client);
                         if (failure) {
                             self->cancel();
                             done(failure, nullptr);
                         } else {
                             // The client has removed this request and has no read outstanding
                             // when a reply completes it, as releaseConnection() requires.
                             done(std::nullopt, self->releaseConnection());
                         }
                     });
    });
    return client;
}

}  // namespace quillcast
