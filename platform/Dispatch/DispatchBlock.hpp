// A queued block: a move-only `void()` callable that keeps captures of up to 48 bytes inside itself, so
// handing a small block to a queue touches the heap only when the queue's own storage has to grow.
// Larger callables (or ones whose move may throw) live on the heap. An empty block does nothing.
#pragma once

#include "platform/Dispatch/InlineFunction.hpp"

namespace quillcast::platform {

using DispatchBlock = InlineFunction<void(), 48>;

}  // namespace quillcast::platform
