/*
 * Reports a failed condition with its source position on stderr, flushes, and aborts, so control
 * never returns to the caller.
 */
#include "platform/Precondition.hpp"

#include <cstdio>
#include <cstdlib>

namespace quillcast::platform {

void preconditionFailure(const char* condition, const char* message, const char* file, int line) {
    std::fprintf(stderr, "[Quillcast] precondition failed: %s (%s) at %s:%d\n", message, condition, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace quillcast::platform
