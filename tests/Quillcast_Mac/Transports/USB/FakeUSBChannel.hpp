// A stand-in for the USB channel package in virtual time: channels whose dial the test answers, refuses
// or leaves silent, that end on command, whose sends are recorded (and fail or wait on command), and
// that hand frames to their delegate the way the package does (the accept question first). A close
// completes the sends it holds, so no completion outlives its channel. Completions
// and end calls run on the queues the package would use. Made by FakeUSBChannelFactory, which keeps
// every channel it made and writes "connect <id>" to a shared log for each dial.
#pragma once

#include <errno.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBChannelFactory.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/Executor.hpp"

namespace quillcast::testing {

class FakeUSBChannel final : public USBChannel, public std::enable_shared_from_this<FakeUSBChannel> {
  public:
    struct Sent {
        std::uint32_t type;
        std::uint32_t tag;
        Bytes payload;
        friend bool operator==(const Sent&, const Sent&) = default;
    };

    FakeUSBChannel(std::shared_ptr<platform::DispatchQueue> queue, std::weak_ptr<USBChannelDelegate> delegate)
        : USBChannel(std::move(queue), std::move(delegate)) {}

    std::optional<std::int64_t> deviceID;  // set by the dial
    std::uint16_t port = 0;
    double dialledAt = 0;  // the main queue's uptime at the dial
    std::vector<Sent> sent;
    int closes = 0;  // calls of close, harmless ones included
    // Sends complete with EPIPE (the peer is gone); or wait until releaseSends().
    bool failSends = false;
    bool holdSends = false;
    // A close leaves the dial to answer later (a daemon that answers after the Mac gave up), instead of
    // completing it at once with ECANCELED as the package does.
    bool dialOutlivesClose = false;

    bool dialPending() const { return static_cast<bool>(completion_); }

    // The dial completes: connected, or with `error`. The completion runs on the main queue.
    void answer() { complete(std::nullopt); }
    void refuse(USBMuxError error = USBMuxError::result(3)) { complete(std::move(error)); }

    // The stream ended on its own (the iPad closed, the cable went, or it sent what is no frame: then
    // with `error`): the end call on the channel's queue.
    void end(std::optional<USBMuxError> error = std::nullopt) {
        if (state_ != State::connected) return;
        state_ = State::closed;
        reportEnd(std::move(error));
    }

    // A frame from the iPad, delivered at once when the delegate accepts it; false when it refused.
    bool deliver(std::uint32_t type, std::optional<Bytes> payload) {
        auto target = delegate();
        const auto size = static_cast<std::uint32_t>(payload ? payload->size() : 0);
        if (!target || !target->channelShouldAcceptFrame(*this, type, 0, size)) return false;
        std::optional<ByteView> lent;
        if (payload) lent = ByteView(*payload);
        target->channelDidReceiveFrame(*this, type, 0, lent);
        return true;
    }

    // The held sends complete (without error), on the channel's queue.
    void releaseSends() {
        auto held = std::move(held_);
        held_.clear();
        for (auto& completion : held) queue()->async([completion] { completion(std::nullopt); });
    }
    std::size_t heldSends() const { return held_.size(); }

    // --- USBChannel
    void send(std::uint32_t type, std::uint32_t tag, ByteView payload, SendCompletion completion) override {
        if (state_ == State::closed) {
            if (completion) queue()->async([completion] { completion(platform::NWError::posix(EPERM)); });
            return;
        }
        sent.push_back({type, tag, Bytes(payload.begin(), payload.end())});
        if (!completion) return;
        if (holdSends)
            held_.push_back(std::move(completion));
        else if (failSends)
            queue()->async([completion] { completion(platform::NWError::posix(EPIPE)); });
        else
            queue()->async([completion] { completion(std::nullopt); });
    }

    // Held sends complete with ECANCELED, as a cancelled stream's do.
    void close() override {
        ++closes;
        for (auto& completion : std::exchange(held_, {}))
            queue()->async([completion] { completion(platform::NWError::posix(ECANCELED)); });
        const State was = std::exchange(state_, State::closed);
        if (was == State::connecting && completion_ && !dialOutlivesClose)
            complete(USBMuxError::system(platform::NWError::posix(ECANCELED)));
        if (was == State::connected) reportEnd();
    }

    State state() const override { return state_; }

    // Open without a dial (a channel as a successful dial leaves it).
    void open() { state_ = State::connected; }

    // By the factory.
    void dial(std::int64_t id, std::uint16_t toPort, ConnectCompletion completion) {
        deviceID = id;
        port = toPort;
        dialledAt = platform::DispatchQueue::main()->executor().clock().uptime();
        state_ = State::connecting;
        completion_ = std::move(completion);
    }

  private:
    void complete(std::optional<USBMuxError> error) {
        if (!completion_) return;
        auto completion = std::exchange(completion_, nullptr);
        if (state_ == State::connecting) state_ = error ? State::closed : State::connected;
        platform::DispatchQueue::main()->async([completion, error] { completion(error); });
    }

    void reportEnd(std::optional<USBMuxError> error = std::nullopt) {
        std::weak_ptr<FakeUSBChannel> weak = weak_from_this();
        queue()->async([weak, error] {
            auto self = weak.lock();
            if (!self) return;
            if (auto target = self->delegate()) target->channelDidEnd(*self, error);
        });
    }

    State state_ = State::closed;
    ConnectCompletion completion_;
    std::vector<SendCompletion> held_;
};

class FakeUSBChannelFactory final : public USBChannelFactory {
  public:
    // What each new dial does at once; silent leaves it for the test (or the deadline).
    enum class Outcome { silent, answer, refuse };

    explicit FakeUSBChannelFactory(std::vector<std::string>& log) : log_(log) {}

    Outcome outcome = Outcome::silent;
    bool dialsOutliveClose = false;                         // given to each new channel
    std::vector<std::shared_ptr<FakeUSBChannel>> channels;  // every channel made, in order

    std::shared_ptr<FakeUSBChannel> last() const { return channels.empty() ? nullptr : channels.back(); }

    std::shared_ptr<USBChannel> makeChannel(std::shared_ptr<platform::DispatchQueue> queue,
                                            std::weak_ptr<USBChannelDelegate> delegate) override {
        channels.push_back(std::make_shared<FakeUSBChannel>(std::move(queue), std::move(delegate)));
        channels.back()->dialOutlivesClose = dialsOutliveClose;
        return channels.back();
    }

    void connect(USBChannel& channel, std::int64_t deviceID, std::uint16_t port,
                 USBChannel::ConnectCompletion completion) override {
        log_.push_back("connect " + std::to_string(deviceID));
        auto& fake = static_cast<FakeUSBChannel&>(channel);
        fake.dial(deviceID, port, std::move(completion));
        if (outcome == Outcome::answer) fake.answer();
        if (outcome == Outcome::refuse) fake.refuse();
    }

  private:
    std::vector<std::string>& log_;
};

}  // namespace quillcast::testing
