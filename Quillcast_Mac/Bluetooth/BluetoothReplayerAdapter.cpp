/*
 * Passes the pipeline's calls straight to the shared replayer and keeps no state besides that
 * pointer. The two paced-move queries go through templates that check at compile time whether the
 * replayer type has the matching getter.
 */
#include "Quillcast_Mac/Bluetooth/BluetoothReplayerAdapter.hpp"

#include <utility>

#include "platform/Precondition.hpp"

namespace quillcast {

namespace {

// A replayer that plays entries out as they come, without pacing, never delivers a paced move; one
// with paced playout says so while it delivers.
template <class Replayer>
bool deliversPacedContact(const Replayer& r) {
    // This works only inside a template, where the branch not taken is never instantiated; in a
    // plain function a missing getter would fail to compile.
    if constexpr (requires { r.isDeliveringPacedContactMove(); }) {
        return r.isDeliveringPacedContactMove();
    } else {
        return false;
    }
}

template <class Replayer>
bool deliversPacedHover(const Replayer& r) {
    if constexpr (requires { r.isDeliveringPacedHoverMove(); }) {
        return r.isDeliveringPacedHoverMove();
    } else {
        return false;
    }
}

}  // namespace

BluetoothReplayerAdapter::BluetoothReplayerAdapter(std::shared_ptr<BluetoothEventReplayer> replayer)
    : replayer_(std::move(replayer)) {
    // The other methods dereference replayer_ without a check.
    QC_PRECONDITION(replayer_ != nullptr, "the adapter needs a replayer");
}

void BluetoothReplayerAdapter::reset() {
    replayer_->reset();
}

bool BluetoothReplayerAdapter::hasQueuedScrollBegin() const {
    return replayer_->hasQueuedScrollBegin();
}

bool BluetoothReplayerAdapter::isDeliveringPacedContactMove() const {
    return deliversPacedContact(*replayer_);
}

bool BluetoothReplayerAdapter::isDeliveringPacedHoverMove() const {
    return deliversPacedHover(*replayer_);
}

void BluetoothReplayerAdapter::setAcceptsContactPacing(std::function<bool()> accepts) {
    // Calling an empty std::function throws, so an empty argument is replaced by one that refuses
    // pacing, unlike the replayer's own default, which accepts it.
    replayer_->acceptsContactPacing = accepts ? std::move(accepts) : [] { return false; };
}

}  // namespace quillcast
