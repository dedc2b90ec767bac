#include "platform/CoreGraphics/CGContext.hpp"

namespace quillcast::platform {

namespace {
thread_local CGContext* current = nullptr;
}

CGContext* currentCGContext() {
    return current;
}

CurrentCGContextScope::CurrentCGContextScope(CGContext* context) : previous_(current) {
    current = context;
}

CurrentCGContextScope::~CurrentCGContextScope() {
    current = previous_;
}

}  // namespace quillcast::platform
