// What the input pipeline asks of the Bluetooth transport's event replayer: a reset of its queue and
// playout, whether a finger-scroll begin is still queued, whether the move being handled right now is a
// paced contact or hover move, and the contact-pacing check it is to ask the pipeline. The live form
// wraps the transport's BluetoothEventReplayer (BluetoothReplayerAdapter); tests give a fake. Used on
// the pipeline's queue only.
#pragma once

#include <functional>

namespace quillcast {

class BluetoothEventReplaying {
  public:
    virtual ~BluetoothEventReplaying() = default;

    // Empties the queue and the playout state and cancels the pending wakeup.
    virtual void reset() = 0;
    // A queued entry is a fingerScrollBegin.
    virtual bool hasQueuedScrollBegin() const = 0;
    // True only while the replayer delivers a move it paced as a contact (resp. hover) sample.
    virtual bool isDeliveringPacedContactMove() const = 0;
    virtual bool isDeliveringPacedHoverMove() const = 0;
    // Whether contact moves may be paced: set by the pipeline, holding it weakly.
    virtual void setAcceptsContactPacing(std::function<bool()> accepts) = 0;
};

}  // namespace quillcast
