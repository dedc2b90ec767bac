// Watching the draw-clutch key system-wide: the coordinator starts the watch with the chosen key while
// the clutch is on and capture is allowed, and stops it otherwise. `KeyboardClutchMonitor` is the live
// implementation. Main thread.
#pragma once

#include "Quillcast_Mac/Input/DrawClutchKey.hpp"

namespace quillcast {

class KeyboardClutchMonitoring {
  public:
    virtual ~KeyboardClutchMonitoring() = default;
    // True while the key is being captured (already, or from now on); false when the watch cannot
    // start (no Input Monitoring access), and then nothing is captured.
    virtual bool start(DrawClutchKey key) = 0;
    // Ends the watch; a key still held is reported released first.
    virtual void stop() = 0;
};

}  // namespace quillcast
