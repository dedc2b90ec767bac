// The first-in first-out queue that reuses its storage (platform::RecyclingQueue), under the name the
// Bluetooth mailbox, the event replayer and the input hand-off know it by.
#pragma once

#include "platform/Foundation/RecyclingQueue.hpp"

namespace quillcast {

template <class T>
using BluetoothRecyclingQueue = platform::RecyclingQueue<T>;

}  // namespace quillcast
