// A name a peer sent about itself (an iPad's device name), made safe to show in a pairing prompt or a
// device list and to store: the same characters the USB host-name check refuses, control and format
// scalars (Cc, Cf: line breaks, bidi overrides, embeddings, isolates and marks, zero-width
// characters), are removed, so a name cannot reorder or hide the text around it. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillcast::PeerDisplayName {

// The name without control and format scalars, ill-formed UTF-8 replaced by U+FFFD, white space and
// newlines trimmed from both ends; nothing when no visible text is left (the caller shows its own
// fallback).
std::optional<std::string> sanitized(std::string_view name);

}  // namespace quillcast::PeerDisplayName
