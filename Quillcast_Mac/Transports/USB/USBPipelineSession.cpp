#include "Quillcast_Mac/Transports/USB/USBPipelineSession.hpp"

#include <utility>

namespace quillcast {

std::shared_ptr<USBPipelineSession> USBPipelineSession::make(const std::shared_ptr<InputPipeline>& pipeline,
                                                             Overflow overflow) {
    auto made = std::make_shared<USBPipelineSession>();
    std::weak_ptr<USBPipelineSession> weak = made;
    made->session_ = InputSession::make(pipeline, TransportKind::usb,
                                        [weak, overflow = std::move(overflow)](InputSession&) {
                                            auto self = weak.lock();
                                            if (self && overflow) overflow(*self);
                                        });
    return made;
}

}  // namespace quillcast
