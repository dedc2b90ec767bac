// A stand-in for the dial's input session on the USB input road: like the real one it takes
// beginValidation, confirm and close asynchronously on its queue, so their order against the samples
// is the queue's; it records every call in that order, keeps the samples, and can report an overflow
// on command. Thread-safe: the live tests read it from the test thread while its queue runs.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBInputStream.hpp"
#include "tests/support/LiveWaits.hpp"

namespace quillcast::testing {

class RecordingUSBInputStream final : public USBInputStream,
                                      public std::enable_shared_from_this<RecordingUSBInputStream> {
  public:
    RecordingUSBInputStream(std::shared_ptr<platform::DispatchQueue> queue, Overflow overflow)
        : queue_(std::move(queue)), overflow_(std::move(overflow)) {}

    const std::shared_ptr<platform::DispatchQueue>& queue() const override { return queue_; }
    void beginValidation() override { later("beginValidation"); }
    void confirm() override { later("confirm"); }
    void close() override { later("close"); }
    void receive(const Sample& sample) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("receive");
        samples_.push_back(sample);
        changed_.notify_all();
    }

    // Reports an overflow from the session's queue, as the session does when its buffer is full.
    void overflow() {
        queue_->async([self = shared_from_this()] {
            if (self->overflow_) self->overflow_(*self);
        });
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Sample> samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    // Waits until `count` samples arrived (true) or the time passed.
    bool waitForSamples(std::size_t count, double seconds = quillcast::testing::liveWaitSeconds) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return samples_.size() >= count; });
    }
    // Waits until a sample of `event` arrived (true) or the time passed.
    bool waitForEvent(const PencilEvent& event, double seconds = 10) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return std::any_of(samples_.begin(), samples_.end(),
                               [&](const Sample& sample) { return sample.event == event; });
        });
    }
    // Waits until a call named `name` was recorded.
    bool waitForCall(const std::string& name, double seconds = quillcast::testing::liveWaitSeconds) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            for (const auto& call : calls_)
                if (call == name) return true;
            return false;
        });
    }

  private:
    void later(std::string name) {
        queue_->async([self = shared_from_this(), name = std::move(name)] {
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back(name);
            self->changed_.notify_all();
        });
    }

    const std::shared_ptr<platform::DispatchQueue> queue_;
    const Overflow overflow_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<Sample> samples_;
};

}  // namespace quillcast::testing
