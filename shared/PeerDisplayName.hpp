// The check for a name that a peer gives for itself or its host (a host name, a device's model) before
// it is shown or stored: a name that could reorder or hide the text around it in a prompt or a list is
// refused. Used by both ends of the cable's trust exchange and by Wi-Fi discovery. Thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillcast::PeerDisplayName {

// Whether `name` is well-formed UTF-8, not blank (whitespace and newlines only), at most
// `maximumByteCount` bytes long, and free of control and format characters (general categories Cc and
// Cf: the bidi embeddings, overrides, isolates and marks, and the zero-width characters among them).
bool isValid(std::string_view name, std::size_t maximumByteCount);

}  // namespace quillcast::PeerDisplayName
