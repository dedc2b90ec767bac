/*
 * Runs a framed byte stream over a usbmux tunnel. connect dials and hands the tunnel to open,
 * which flushes waiting sends and starts a read loop: readNext asks for bytes, received feeds them
 * to the reader, and handle acts on the resulting step and tells the loop whether to go on. The
 * mutex guards the state, the stream, the dial and the waiting sends. Reads carry the generation
 * they began under, so results that arrive after a close are ignored. Both end and close set
 * ended_ under the lock, so the delegate hears of one end at most.
 */
#include "Quillcast_Mac/Transports/USBChannel.hpp"

#include <errno.h>

#include <limits>

#include "Quillcast_Mac/Transports/USBMuxHub.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

using platform::NWError;

std::shared_ptr<USBChannel> USBChannel::make(std::shared_ptr<platform::DispatchQueue> queue,
                                             std::weak_ptr<USBChannelDelegate> delegate) {
    QC_PRECONDITION(queue != nullptr, "USBChannel needs a queue");
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership is needed
    // because the callbacks rely on weak_from_this.
    return std::shared_ptr<USBChannel>(new USBChannel(std::move(queue), std::move(delegate)));
}

// Takes the dial and stream out under the lock and cancels them outside it. The queued block owns
// the dial, which therefore outlives the channel until its cancel has run.
USBChannel::~USBChannel() {
    std::shared_ptr<USBMuxClient> dial;
    std::shared_ptr<platform::UnixStreamConnection> stream;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        dial = std::move(dial_);
        stream = std::move(stream_);
    }
    if (stream) stream->cancel();
    if (dial) queue_->async([dial] { dial->cancel(); });
}

USBChannel::State USBChannel::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void USBChannel::connect(const USBMuxHub& hub, std::int64_t deviceID, std::uint16_t port,
                         ConnectCompletion completion,
                         std::shared_ptr<platform::DispatchQueue> completionQueue) {
    QC_PRECONDITION(completion != nullptr, "USBChannel::connect needs a completion");
    if (!completionQueue) completionQueue = platform::DispatchQueue::main();
    std::lock_guard lock(mutex_);
    QC_PRECONDITION(!used_, "USBChannel::connect on a channel that was already used");
    used_ = true;
    state_ = State::connecting;
    std::weak_ptr<USBChannel> weak = weak_from_this();
    // The mutex is held during this call and the callback locks it too, so the dial must report
    // later, not from inside the call.
    dial_ = hub.connect(
        deviceID, port, queue_,
        [weak, completion = std::move(completion), completionQueue](
            const std::optional<USBMuxError>& error, std::shared_ptr<platform::UnixStreamConnection> tunnel) {
            auto report = [&](std::optional<USBMuxError> outcome) {
                completionQueue->async([completion, outcome] { completion(outcome); });
            };
            auto self = weak.lock();
            // The channel was released during the dial. Nobody would own the tunnel, so it is
            // cancelled here, and the caller still gets its completion.
            if (!self) {
                if (tunnel) tunnel->cancel();
                report(error ? error : USBMuxError::system(NWError::posix(ECANCELED)));
                return;
            }
            std::vector<PendingSend> dropped;
            {
                std::lock_guard lock(self->mutex_);
                self->dial_ = nullptr;
                // close ran while the dial was under way and has already taken the waiting sends.
                // The outcome is ECANCELED even if the dial itself failed with another error.
                if (self->state_ != State::connecting) {
                    if (tunnel) tunnel->cancel();
                    report(USBMuxError::system(NWError::posix(ECANCELED)));
                    return;
                }
                if (error) {
                    self->state_ = State::closed;
                    dropped = std::move(self->pendingSends_);
                    self->pendingSends_.clear();
                }
            }
            if (error) {
                // These completions run after the lock is released, so one that calls send or
                // close on this channel does not deadlock.
                for (auto& send : dropped)
                    if (send.completion) send.completion(NWError::posix(ENOTCONN));
                report(error);
                return;
            }
            report(std::nullopt);  // queued before the first frame can be delivered
            self->open(std::move(tunnel));
        });
}

void USBChannel::open(std::shared_ptr<platform::UnixStreamConnection> stream) {
    QC_PRECONDITION(stream != nullptr, "USBChannel::open needs a stream");
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        QC_PRECONDITION(!used_ || state_ == State::connecting || ended_,
                        "USBChannel::open on a used channel");
        used_ = true;
        if (ended_) {
            stream->cancel();
            return;
        }
        state_ = State::connected;
        stream_ = stream;
        // A fresh channel goes from 0 to 1 here. The new number is passed to readNext and travels
        // with each read of this stream.
        generation = ++generation_;
        if (stream->state().kind() == platform::NWConnectionState::Kind::setup) stream->start(queue_);
        // The flush shares the lock with the change to connected. Otherwise a send from another
        // thread could see the new state and overtake frames queued before it.
        for (auto& send : pendingSends_)
            stream->send(std::move(send.frame),
                         platform::NWSendCompletion::contentProcessed(std::move(send.completion)));
        pendingSends_.clear();
    }
    readNext(generation);
}

bool USBChannel::isCurrent(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return !ended_ && generation == generation_;
}

// Starts one read. The stream pointer is copied under the lock because close or end may move it
// out at any moment; the copy keeps the stream alive for the call.
void USBChannel::readNext(std::uint64_t generation) {
    std::shared_ptr<platform::UnixStreamConnection> stream;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || generation != generation_) return;
        stream = stream_;
    }
    std::size_t wanted = reader_.wanted();
    std::weak_ptr<USBChannel> weak = weak_from_this();
    // Minimum and maximum are equal, so bytes beyond what the reader wants now stay in the stream.
    // The callback holds the channel weakly, so a waiting read does not keep it alive.
    stream->receive(wanted, wanted,
                    [weak, generation](Bytes content, bool isComplete, const std::optional<NWError>& error) {
                        if (auto self = weak.lock())
                            self->received(generation, std::move(content), isComplete, error);
                    });
}

void USBChannel::received(std::uint64_t generation, Bytes content, bool isComplete,
                          const std::optional<NWError>& error) {
    if (!isCurrent(generation)) return;
    if (error) {
        end(generation, USBMuxError::system(*error));
        return;
    }
    // Content is fed before isComplete is looked at, because the last bytes and the end of the
    // stream can arrive together. A false result means the reading is over, so no further read is
    // started.
    if (!content.empty() && !handle(generation, reader_.feed(std::move(content)))) return;
    if (isComplete) {
        // The reader decides whether this end is orderly or cuts a frame short, and handle turns
        // its answer into the matching end call.
        handle(generation, reader_.finish());
        return;
    }
    readNext(generation);
}

bool USBChannel::handle(std::uint64_t generation, USBChannelFrameReader::Step step) {
    using Kind = USBChannelFrameReader::Step::Kind;
    // A question is answered at once and replaced by the step that decide returns, so the switch
    // below acts on the result of the answer. Without a delegate the frame is accepted.
    if (step.kind == Kind::question) {
        auto delegate = delegate_.lock();
        bool accept = !delegate || delegate->channelShouldAcceptFrame(
                                       *this, step.header.type, step.header.tag, step.header.payloadSize);
        // The delegate may have called close while answering. The generation has then moved on,
        // and the reader must not be driven further.
        if (!isCurrent(generation)) return false;
        step = reader_.decide(accept);
    }
    switch (step.kind) {
        case Kind::more:
        case Kind::question:
            return true;
        case Kind::frame:
            if (auto delegate = delegate_.lock())
                delegate->channelDidReceiveFrame(*this, step.header.type, step.header.tag,
                                                 std::move(step.payload));
            return isCurrent(generation);
        case Kind::ended:
            end(generation, std::nullopt);
            return false;
        case Kind::protocolError:
            end(generation, USBMuxError::protocol(step.reason));
            return false;
    }
    return false;
}

// Ends the channel from the reading side. The first caller sets ended_ and later ones return. The
// delegate is called directly, after the lock is released, so it may call state, send or close.
void USBChannel::end(std::uint64_t generation, const std::optional<USBMuxError>& error) {
    std::shared_ptr<platform::UnixStreamConnection> stream;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || generation != generation_) return;
        ended_ = true;
        state_ = State::closed;
        stream = std::move(stream_);
    }
    if (stream) stream->cancel();
    if (auto delegate = delegate_.lock()) delegate->channelDidEnd(*this, error);
}

void USBChannel::send(std::uint32_t type, std::uint32_t tag, ByteView payload, SendCompletion completion) {
    // Failures are queued and not called in place: the closed case below fails with the mutex
    // held, and a completion that used the channel would deadlock.
    auto fail = [&](int code) {
        if (completion) queue_->async([completion, code] { completion(NWError::posix(code)); });
    };
    // The header's size field has 32 bits: 4294967295 bytes still fit, 4294967296 do not.
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) return fail(EMSGSIZE);
    USBChannelFrameHeader header{type, tag, static_cast<std::uint32_t>(payload.size())};
    std::shared_ptr<platform::UnixStreamConnection> stream;
    Bytes frame;
    {
        std::lock_guard lock(mutex_);
        // A channel that was never connected also starts as closed, so sending before connect or
        // open fails the same way.
        if (state_ == State::closed) return fail(EPERM);
        auto head = header.encode();
        // The payload is copied behind the header, so the caller's view need only last for this
        // call, even when the frame waits for the tunnel.
        frame.reserve(head.size() + payload.size());
        frame.assign(head.begin(), head.end());
        frame.insert(frame.end(), payload.begin(), payload.end());
        if (state_ == State::connecting) {
            pendingSends_.push_back(PendingSend{std::move(frame), std::move(completion)});
            return;
        }
        stream = stream_;
        // Sent under the lock so frames from several threads keep the order of their calls.
        stream->send(std::move(frame), platform::NWSendCompletion::contentProcessed(std::move(completion)));
    }
}

void USBChannel::close() {
    std::shared_ptr<platform::UnixStreamConnection> stream;
    std::shared_ptr<USBMuxClient> dial;
    std::vector<PendingSend> dropped;
    bool reportEnd = false;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        // Nothing is left to stop. A fresh channel also returns here unchanged and can still be
        // connected.
        if (state_ == State::closed && !stream_ && !dial_) return;
        // Only a connected channel owes the delegate an end call. One closed while connecting
        // reports through the connect completion instead.
        reportEnd = state_ == State::connected && !ended_;
        state_ = State::closed;
        // Reads already in flight carry the old number, so their results are dropped in received.
        generation = ++generation_;
        ended_ = ended_ || reportEnd;
        stream = std::move(stream_);
        dial = std::move(dial_);
        dropped = std::move(pendingSends_);
        pendingSends_.clear();
    }
    if (stream) stream->cancel();
    if (dial) queue_->async([dial] { dial->cancel(); });
    for (auto& send : dropped)
        if (send.completion)
            queue_->async([c = std::move(send.completion)] { c(NWError::posix(ECANCELED)); });
    (void)generation;
    if (reportEnd) {
        std::weak_ptr<USBChannel> weak = weak_from_this();
        // Queued because close may be called from any thread, or from inside a delegate call. The
        // weak pointer drops the call if the channel is released first.
        queue_->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            if (auto delegate = self->delegate_.lock()) delegate->channelDidEnd(*self, std::nullopt);
        });
    }
}

}  // namespace quillcast
