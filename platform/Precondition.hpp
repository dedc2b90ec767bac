// Checks on caller faults. Always on, in every build: a broken contract aborts with a message rather
// than running on with corrupted state.
#pragma once

namespace quillcast::platform {
[[noreturn]] void preconditionFailure(const char* condition, const char* message, const char* file, int line);
}

#define QC_PRECONDITION(condition, message)                                                         \
    do {                                                                                            \
        if (!(condition)) [[unlikely]]                                                              \
            ::quillcast::platform::preconditionFailure(#condition, (message), __FILE__, __LINE__); \
    } while (false)
