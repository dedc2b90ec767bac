// The exception of type E that a call throws, or nothing when it returns (any other type propagates
// and fails the test).
#pragma once

#include <optional>

namespace quillcast::testing {

template <class E, class F>
std::optional<E> thrown(F&& call) {
    try {
        call();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace quillcast::testing
