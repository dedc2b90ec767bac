// Readable failure messages for the transport model's values.
#pragma once

#include <ostream>

#include "Quillcast_Mac/Model/ConnectionState.hpp"
#include "Quillcast_Mac/Model/TransportKind.hpp"

namespace quillcast {

inline void PrintTo(TransportKind kind, std::ostream* os) {
    *os << caseName(kind);
}
inline void PrintTo(const ConnectionState& state, std::ostream* os) {
    *os << state.diagnosticDescription();
}

}  // namespace quillcast
