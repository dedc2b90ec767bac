// The dial's input session on the input pipeline: an InputSession with route usb, as the USB input
// road sees it. Made by the transport for each dial while its input pipeline lives; every call goes to
// the InputSession, whose thread rules hold (receive on queue(), the rest from any thread).
#pragma once

#include <memory>

#include "Quillcast_Mac/Input/InputSession.hpp"
#include "Quillcast_Mac/Transports/USB/USBInputStream.hpp"

namespace quillcast {

class InputPipeline;

class USBPipelineSession final : public USBInputStream {
  public:
    // The overflow handler is called with this session, on the pipeline's queue.
    static std::shared_ptr<USBPipelineSession> make(const std::shared_ptr<InputPipeline>& pipeline,
                                                    Overflow overflow);

    const std::shared_ptr<platform::DispatchQueue>& queue() const override { return session_->queue(); }
    void beginValidation() override { session_->beginValidation(); }
    void confirm() override { session_->confirm(); }
    void close() override { session_->close(); }
    void receive(const Sample& sample) override {
        session_->receive({sample.event, sample.time, sample.ip, sample.arrivalUS});
    }
    const std::shared_ptr<InputSession>& session() const { return session_; }

  private:
    std::shared_ptr<InputSession> session_;
};

}  // namespace quillcast
