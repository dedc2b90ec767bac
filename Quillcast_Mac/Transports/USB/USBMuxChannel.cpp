/*
 * Runs one channel over a tunnel to the device: it dials or adopts a stream, reads frames one
 * receive at a time and writes whole frames. open starts a loop in which readNext asks for what
 * the frame reader wants, received feeds it and handle acts on the step. mutex_ guards the state,
 * stream, dial and waiting sends, and is released before the delegate is called. Adopting a stream
 * and closing raise generation_, so a callback with an older number stops at its next check. The
 * frame reader has no lock; a new receive is issued only after the previous one was handled.
 */
#include "Quillcast_Mac/Transports/USB/USBMuxChannel.hpp"

#include <errno.h>

#include <limits>

#include "Quillcast_Mac/Transports/USB/USBMuxHub.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

using platform::NWError;

std::shared_ptr<USBMuxChannel> USBMuxChannel::make(std::shared_ptr<platform::DispatchQueue> queue,
                                                   std::weak_ptr<USBChannelDelegate> delegate) {
    QC_PRECONDITION(queue != nullptr, "USBMuxChannel needs a queue");
    return std::shared_ptr<USBMuxChannel>(new USBMuxChannel(std::move(queue), std::move(delegate)));
}

USBMuxChannel::~USBMuxChannel() {
    std::shared_ptr<USBMuxClient> dial;
    std::shared_ptr<platform::UnixStreamConnection> stream;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        dial = std::move(dial_);
        stream = std::move(stream_);
    }
    if (stream) stream->cancel();
    // The block holds its own reference, so the dial outlives the channel until its cancel has run
    // on the queue.
    if (dial) queue()->async([dial] { dial->cancel(); });
}

USBMuxChannel::State USBMuxChannel::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void USBMuxChannel::connect(const USBMuxHub& hub, std::int64_t deviceID, std::uint16_t port,
                            ConnectCompletion completion,
                            std::shared_ptr<platform::DispatchQueue> completionQueue) {
    QC_PRECONDITION(completion != nullptr, "USBMuxChannel::connect needs a completion");
    if (!completionQueue) completionQueue = platform::DispatchQueue::main();
    // Held across hub.connect: the completion takes the same lock before it clears dial_, so it
    // cannot run ahead of the assignment and leave a finished dial behind.
    std::lock_guard lock(mutex_);
    QC_PRECONDITION(!used_, "USBMuxChannel::connect on a channel that was already used");
    used_ = true;
    state_ = State::connecting;
    std::weak_ptr<USBMuxChannel> weak = weak_from_this();
    dial_ = hub.connect(
        deviceID, port, queue(),
        [weak, completion = std::move(completion), completionQueue](
            const std::optional<USBMuxError>& error, std::shared_ptr<platform::UnixStreamConnection> tunnel) {
            auto report = [&](std::optional<USBMuxError> outcome) {
                completionQueue->async([completion, outcome] { completion(outcome); });
            };
            auto self = weak.lock();
            if (!self) {
                if (tunnel) tunnel->cancel();
                // The dial's own error wins; ECANCELED covers a tunnel that opened for a channel
                // already gone.
                report(error ? error : USBMuxError::system(NWError::posix(ECANCELED)));
                return;
            }
            std::vector<PendingSend> dropped;
            {
                std::lock_guard lock(self->mutex_);
                self->dial_ = nullptr;
                // After a close() during the dial the waiting sends are already dealt with, so
                // only the tunnel and the caller's completion are left.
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
                // Run after the lock is released, because a completion may call send or close,
                // which take it.
                for (auto& send : dropped)
                    if (send.completion) send.completion(NWError::posix(ENOTCONN));
                report(error);
                return;
            }
            report(std::nullopt);  // queued before the first frame can be delivered
            self->open(std::move(tunnel));
        });
}

void USBMuxChannel::open(std::shared_ptr<platform::UnixStreamConnection> stream) {
    QC_PRECONDITION(stream != nullptr, "USBMuxChannel::open needs a stream");
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        QC_PRECONDITION(!used_ || state_ == State::connecting || ended_,
                        "USBMuxChannel::open on a used channel");
        used_ = true;
        if (ended_) {
            stream->cancel();
            return;
        }
        state_ = State::connected;
        stream_ = stream;
        generation = ++generation_;
        // Started only while still in setup; a stream that already runs is taken as it is.
        if (stream->state().kind() == platform::NWConnectionState::Kind::setup) stream->start(queue());
        // The lock is still held, so frames queued during the dial go out before any send that
        // finds the channel connected.
        for (auto& send : pendingSends_)
            stream->send(std::move(send.frame),
                         platform::NWSendCompletion::contentProcessed(std::move(send.completion)));
        pendingSends_.clear();
    }
    readNext(generation);
}

// Answers for this moment only: another thread can close the channel right afterwards, so end
// checks again under the lock.
bool USBMuxChannel::isCurrent(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return !ended_ && generation == generation_;
}

std::shared_ptr<platform::UnixStreamConnection> USBMuxChannel::currentStream() const {
    std::lock_guard lock(mutex_);
    return stream_;
}

void USBMuxChannel::readNext(std::uint64_t generation) {
    std::shared_ptr<platform::UnixStreamConnection> stream;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || generation != generation_) return;
        stream = stream_;
    }
    std::size_t wanted = reader_.wanted();
    std::weak_ptr<USBMuxChannel> weak = weak_from_this();
    // Minimum and maximum are equal, so feed never gets more than it can take: at most 16 bytes
    // for a header, at most 65,536 for a piece of payload.
    stream->receive(wanted, wanted,
                    [weak, generation](Bytes content, bool isComplete, const std::optional<NWError>& error) {
                        if (auto self = weak.lock())
                            self->received(generation, std::move(content), isComplete, error);
                    });
}

void USBMuxChannel::received(std::uint64_t generation, Bytes content, bool isComplete,
                             const std::optional<NWError>& error) {
    if (!isCurrent(generation)) return;
    if (error) {
        end(generation, USBMuxError::system(*error));
        return;
    }
    if (!content.empty()) {
        auto step = reader_.feed(content);
        // The reader copied what it keeps: the stream reads the next bytes into the same storage.
        if (auto stream = currentStream()) stream->reuse(std::move(content));
        // False means the channel ended or was closed during a callback, so the loop stops without
        // a new receive.
        if (!handle(generation, std::move(step))) return;
    }
    // Checked after the bytes are fed, because the last receive can carry data too: a payload it
    // completes is delivered first, and finish then finds the reader between frames.
    if (isComplete) {
        handle(generation, reader_.finish());
        return;
    }
    readNext(generation);
}

bool USBMuxChannel::handle(std::uint64_t generation, USBChannelFrameReader::Step step) {
    using Kind = USBChannelFrameReader::Step::Kind;
    if (step.kind == Kind::question) {
        auto target = delegate();
        // Without a delegate the frame is accepted, read in full and then dropped.
        bool accept = !target || target->channelShouldAcceptFrame(*this, step.header.type, step.header.tag,
                                                                  step.header.payloadSize);
        // The delegate may have closed the channel while answering; the question then stays open
        // and no further bytes are read.
        if (!isCurrent(generation)) return false;
        // A refusal gives `more`, and so does an accepted frame with a payload; an accepted empty
        // frame is complete at once and reaches the frame case below.
        step = reader_.decide(accept);
    }
    switch (step.kind) {
        case Kind::more:
        case Kind::question:
            return true;
        case Kind::frame:
            if (auto target = delegate())
                target->channelDidReceiveFrame(*this, step.header.type, step.header.tag, step.payload);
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

void USBMuxChannel::end(std::uint64_t generation, const std::optional<USBMuxError>& error) {
    std::shared_ptr<platform::UnixStreamConnection> stream;
    {
        std::lock_guard lock(mutex_);
        // Whichever of end and close comes first under the lock wins, so a connected channel
        // reports its end once.
        if (ended_ || generation != generation_) return;
        ended_ = true;
        state_ = State::closed;
        stream = std::move(stream_);
    }
    if (stream) stream->cancel();
    if (auto target = delegate()) target->channelDidEnd(*this, error);
}

void USBMuxChannel::send(std::uint32_t type, std::uint32_t tag, ByteView payload, SendCompletion completion) {
    // Failures go through the queue, not straight from send, part of which runs under the lock.
    auto fail = [&](int code) {
        if (completion) queue()->async([completion, code] { completion(NWError::posix(code)); });
    };
    // The header's size word holds at most 4,294,967,295; the cast below would cut a greater
    // length short.
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) return fail(EMSGSIZE);
    USBChannelFrameHeader header{type, tag, static_cast<std::uint32_t>(payload.size())};
    std::shared_ptr<platform::UnixStreamConnection> stream;
    Bytes frame;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::closed) return fail(EPERM);
        auto head = header.encode();
        // Header and payload share one buffer and one stream send, so another thread's frame
        // cannot fall between them; 100 payload bytes make a 116-byte frame.
        frame.reserve(head.size() + payload.size());
        frame.assign(head.begin(), head.end());
        frame.insert(frame.end(), payload.begin(), payload.end());
        // The completion waits with its frame: open passes it to the stream, while close or a
        // failed dial answers it with an error.
        if (state_ == State::connecting) {
            pendingSends_.push_back(PendingSend{std::move(frame), std::move(completion)});
            return;
        }
        stream = stream_;
        // Sent under the lock so frames from several threads keep the order of their calls.
        stream->send(std::move(frame), platform::NWSendCompletion::contentProcessed(std::move(completion)));
    }
}

void USBMuxChannel::close() {
    std::shared_ptr<platform::UnixStreamConnection> stream;
    std::shared_ptr<USBMuxClient> dial;
    std::vector<PendingSend> dropped;
    bool reportEnd = false;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        // A repeated call, or one after end, finds nothing left to release.
        if (state_ == State::closed && !stream_ && !dial_) return;
        // Closing during a dial sends no channelDidEnd; there the caller of connect hears
        // ECANCELED instead.
        reportEnd = state_ == State::connected && !ended_;
        state_ = State::closed;
        generation = ++generation_;
        ended_ = ended_ || reportEnd;
        stream = std::move(stream_);
        dial = std::move(dial_);
        dropped = std::move(pendingSends_);
        pendingSends_.clear();
    }
    if (stream) stream->cancel();
    if (dial) queue()->async([dial] { dial->cancel(); });
    for (auto& send : dropped)
        if (send.completion)
            queue()->async([c = std::move(send.completion)] { c(NWError::posix(ECANCELED)); });
    (void)generation;
    // Posted rather than called directly, so the delegate is not entered from within its own call
    // to close. If the channel is destroyed first, no end is reported.
    if (reportEnd) {
        std::weak_ptr<USBMuxChannel> weak = weak_from_this();
        queue()->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            if (auto target = self->delegate()) target->channelDidEnd(*self, std::nullopt);
        });
    }
}

}  // namespace quillcast
