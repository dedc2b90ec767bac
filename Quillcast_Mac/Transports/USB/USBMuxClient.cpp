/*
 * Runs numbered requests over one usbmux connection. send() files the completion under a fresh tag
 * with a deadline, and readIfNeeded() asks for exactly the bytes the packet reader wants, one read
 * at a time. received() feeds them to the reader, and dispatch() gives a finished packet to the
 * request with its tag or to the broadcast handler. Errors that end the conversation go through
 * fail(), which ends every pending request. There is no lock: all state belongs to the client's
 * queue.
 */
#include "Quillcast_Mac/Transports/USB/USBMuxClient.hpp"

#include <errno.h>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

using platform::NWError;
using platform::PropertyList;

const USBMuxClientIdentity& USBMuxClientIdentity::main() {
    // A function-local static is initialised once even when several threads call at the same time.
    static const USBMuxClientIdentity identity = [] {
        const auto& bundle = platform::BundleInfo::main();
        USBMuxClientIdentity value;
        value.progName = bundle.name();
        value.clientVersionString = bundle.version();
        return value;
    }();
    return identity;
}

std::shared_ptr<USBMuxClient> USBMuxClient::make(std::shared_ptr<platform::UnixStreamConnection> connection,
                                                 std::shared_ptr<platform::DispatchQueue> queue,
                                                 USBMuxClientIdentity identity) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<USBMuxClient>(
        new USBMuxClient(std::move(connection), std::move(queue), std::move(identity)));
}

USBMuxClient::USBMuxClient(std::shared_ptr<platform::UnixStreamConnection> connection,
                           std::shared_ptr<platform::DispatchQueue> queue, USBMuxClientIdentity identity)
    : connection_(std::move(connection)), queue_(std::move(queue)), identity_(std::move(identity)) {
    QC_PRECONDITION(connection_ && queue_, "USBMuxClient needs a connection and a queue");
}

USBMuxClient::~USBMuxClient() {
    // Pending completions are not called here; an owner who wants them answered calls cancel()
    // first.
    for (auto& [tag, deadline] : deadlines_) deadline->cancel();
    if (connection_ && !released_) connection_->cancel();
}

// A missing or non-integer "Number" counts as a failure too. For example, 0 gives no error, 3
// gives "connection refused", and no number gives code 0 without a description. Returning early on
// 0 also keeps the precondition of USBMuxError::result.
std::optional<USBMuxError> USBMuxClient::resultError(const Dictionary& reply) {
    auto found = reply.find("Number");
    std::optional<std::int64_t> number;
    if (found != reply.end()) number = found->second.integer();
    if (number && *number == 0) return std::nullopt;
    return USBMuxError::result(number);
}

void USBMuxClient::setKeepsReading(bool keepsReading) {
    keepsReading_ = keepsReading;
    // Turning it on after start() begins a read at once. Turning it off leaves an outstanding read
    // alone and just stops the next one if nothing is pending.
    readIfNeeded();
}
void USBMuxClient::setBroadcastHandler(BroadcastHandler handler) {
    broadcastHandler_ = std::move(handler);
}
void USBMuxClient::setFailureHandler(FailureHandler handler) {
    failureHandler_ = std::move(handler);
}

void USBMuxClient::start() {
    std::weak_ptr<USBMuxClient> weak = weak_from_this();
    // The handler is set before the connection starts, so an early failure is not missed. It holds
    // the client weakly because the client owns the connection that stores it.
    connection_->setStateHandler([weak](const platform::NWConnectionState& state) {
        auto self = weak.lock();
        if (!self || self->released_) return;
        using Kind = platform::NWConnectionState::Kind;
        // A waiting connection is treated as failed rather than left to recover, so requests get
        // their error at once.
        if (state.kind() == Kind::failed || state.kind() == Kind::waiting)
            self->fail(USBMuxError::system(*state.error()), true);
    });
    connection_->start(queue_);
    started_ = true;
    readIfNeeded();
}

void USBMuxClient::completeLater(Completion completion, const USBMuxError& error) {
    if (!completion) return;
    // The completion goes through the queue so that it cannot run inside send(). The client is not
    // captured, so the call is made even if the client is gone by then.
    queue_->async([completion = std::move(completion), error] { completion(error, Dictionary{}); });
}

void USBMuxClient::send(const std::string& messageType, Dictionary keys, Completion completion) {
    QC_PRECONDITION(!released_, "USBMuxClient::send after the connection was released");
    if (failure_) {
        completeLater(std::move(completion), *failure_);
        return;
    }
    keys["MessageType"] = messageType;
    // The version is sent only along with a name; an identity without a name adds neither key.
    if (identity_.progName) {
        keys["ProgName"] = *identity_.progName;
        if (identity_.clientVersionString) keys["ClientVersionString"] = *identity_.clientVersionString;
    }
    std::optional<Bytes> packet;
    std::uint32_t tag = ++lastTag_;
    // The counter wraps: after tag 4294967295 the increment gives 0, and the second increment
    // makes it 1, so no request takes the tag that dispatch() reads as a broadcast.
    if (tag == USBMuxPacket::broadcastTag) tag = ++lastTag_;  // after 2^32 requests, never 0
    try {
        packet = USBMuxPacket::encode(tag, keys);
    } catch (const platform::PropertyListError& error) {
        // An unencodable request fails alone: nothing was filed or written, so the connection and
        // the other requests go on. Its tag is simply skipped.
        completeLater(std::move(completion), USBMuxError::unencodable(error.what()));
        return;
    }
    if (!packet) {
        completeLater(std::move(completion), USBMuxError::unencodable("payload too long"));
        return;
    }
    // The request is filed before it is written, so that a reply, a send error or the deadline
    // finds it.
    pending_.emplace(tag, std::move(completion));
    std::weak_ptr<USBMuxClient> weak = weak_from_this();
    deadlines_[tag] = queue_->asyncAfter(replyDeadline_, [weak, tag] {
        if (auto self = weak.lock()) self->replyOverdue(tag);
    });
    connection_->send(std::move(*packet), platform::NWSendCompletion::contentProcessed(
                                              [weak, tag](const std::optional<NWError>& error) {
                                                  auto self = weak.lock();
                                                  // A send error completes just this request and
                                                  // leaves failure_ unset. The entry may already be
                                                  // gone, because a reply, the deadline or fail() can
                                                  // come first; the lookup keeps the completion from
                                                  // running twice.
                                                  if (!self || !error) return;
                                                  auto found = self->pending_.find(tag);
                                                  if (found == self->pending_.end()) return;
                                                  Completion completion = std::move(found->second);
                                                  self->pending_.erase(found);
                                                  self->dropDeadline(tag);
                                                  if (completion)
                                                      completion(USBMuxError::system(*error), Dictionary{});
                                              }));
    readIfNeeded();
}

void USBMuxClient::readIfNeeded() {
    // One read at most is outstanding, so this can be called after any change of state. Past
    // releaseConnection() the connection pointer is null, which the released_ test guards against.
    if (!started_ || reading_ || released_ || failure_) return;
    if (!keepsReading_ && pending_.empty()) return;
    reading_ = true;
    std::size_t wanted = reader_.wanted();
    std::weak_ptr<USBMuxClient> weak = weak_from_this();
    // Minimum and maximum are equal, so a read takes no byte beyond what the reader asked for.
    // That is what lets a dial hand over its stream with the bytes after the reply still unread.
    connection_->receive(wanted, wanted,
                         [weak](Bytes content, bool isComplete, const std::optional<NWError>& error) {
                             if (auto self = weak.lock())
                                 self->received(std::move(content), isComplete, error);
                         });
}

void USBMuxClient::received(Bytes content, bool isComplete, const std::optional<NWError>& error) {
    // A completion or handler called below may drop the last outside reference to the client.
    auto keepAlive = shared_from_this();
    // Cleared before dispatch, so that a completion may call releaseConnection(), which requires
    // that no read is outstanding, or send(), which may start the next read.
    reading_ = false;
    if (released_ || failure_) return;
    if (error) {
        fail(USBMuxError::system(*error), true);
        return;
    }
    if (!content.empty()) {
        auto step = reader_.feed(content);
        if (auto* failed = std::get_if<USBMuxError>(&step)) {
            fail(*failed, true);
            return;
        }
        if (auto* packet = std::get_if<USBMuxPacket>(&step)) dispatch(std::move(*packet));
        // The completion or broadcast handler just called may have released or cancelled the
        // client.
        if (released_ || failure_) return;
    }
    // The end of the stream is looked at after the content, so a last packet that arrives together
    // with it is still delivered.
    if (isComplete) {
        fail(USBMuxError::endOfStream(), true);
        return;
    }
    readIfNeeded();
}

void USBMuxClient::dispatch(USBMuxPacket packet) {
    if (packet.tag == USBMuxPacket::broadcastTag) {
        if (broadcastHandler_) broadcastHandler_(packet.message);
        return;
    }
    auto found = pending_.find(packet.tag);
    if (found == pending_.end()) return;  // a reply nobody waits for is dropped
    // The entry is removed before the call, so inside the completion pending_ no longer counts
    // this request. A dial relies on that to release the connection from there.
    Completion completion = std::move(found->second);
    pending_.erase(found);
    dropDeadline(packet.tag);
    if (completion) completion(std::nullopt, packet.message);
}

// The first failure wins and later ones do nothing. `report` is false for cancel(), whose caller
// needs no failure call.
void USBMuxClient::fail(const USBMuxError& error, bool report) {
    if (failure_ || released_) return;
    auto keepAlive = shared_from_this();
    // Set before any completion runs: a completion that sends again then gets this error through
    // the queue instead of adding a request.
    failure_ = error;
    for (auto& [tag, deadline] : deadlines_) deadline->cancel();
    deadlines_.clear();
    connection_->cancel();
    // The map is moved out so that completions calling back into the client cannot disturb the
    // loop. They run in ascending tag order.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [tag, completion] : pending)
        if (completion) completion(error, Dictionary{});
    // Both handlers are dropped, which frees whatever they captured, and the failure handler runs
    // last, after every pending request has its error.
    FailureHandler handler = std::move(failureHandler_);
    failureHandler_ = nullptr;
    broadcastHandler_ = nullptr;
    if (report && handler) handler(error);
}

void USBMuxClient::dropDeadline(std::uint32_t tag) {
    auto found = deadlines_.find(tag);
    if (found == deadlines_.end()) return;
    found->second->cancel();
    deadlines_.erase(found);
}

void USBMuxClient::replyOverdue(std::uint32_t tag) {
    deadlines_.erase(tag);
    // One overdue reply fails the whole connection, so other pending requests get ETIMEDOUT as
    // well, even if their own deadlines have not passed.
    if (pending_.count(tag)) fail(USBMuxError::system(NWError::posix(ETIMEDOUT)), true);
}

std::shared_ptr<platform::UnixStreamConnection> USBMuxClient::releaseConnection() {
    QC_PRECONDITION(pending_.empty() && !reading_, "USBMuxClient::releaseConnection with a request pending");
    // From here on cancel() and the destructor leave the stream alone, so whoever still holds the
    // client cannot close it under its new owner.
    released_ = true;
    connection_->setStateHandler(nullptr);
    broadcastHandler_ = nullptr;
    failureHandler_ = nullptr;
    return std::move(connection_);
}

void USBMuxClient::cancel() {
    if (released_) return;
    fail(USBMuxError::system(NWError::posix(ECANCELED)), false);
}

}  // namespace quillcast
