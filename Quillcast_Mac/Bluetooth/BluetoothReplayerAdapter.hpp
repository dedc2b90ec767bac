// The Bluetooth transport's event replayer as the input pipeline reads it. Holds the replayer strongly
// (the transport and the pipeline share it). Used on the pipeline's queue only.
#pragma once

#include <memory>

#include "Quillcast_Mac/Bluetooth/BluetoothEventReplayer.hpp"
#include "Quillcast_Mac/Input/BluetoothEventReplaying.hpp"

namespace quillcast {

class BluetoothReplayerAdapter final : public BluetoothEventReplaying {
  public:
    explicit BluetoothReplayerAdapter(std::shared_ptr<BluetoothEventReplayer> replayer);

    void reset() override;
    bool hasQueuedScrollBegin() const override;
    bool isDeliveringPacedContactMove() const override;
    bool isDeliveringPacedHoverMove() const override;
    void setAcceptsContactPacing(std::function<bool()> accepts) override;

    const std::shared_ptr<BluetoothEventReplayer>& replayer() const { return replayer_; }

  private:
    std::shared_ptr<BluetoothEventReplayer> replayer_;
};

}  // namespace quillcast
