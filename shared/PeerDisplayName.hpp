// The check for a name that a peer gives for itself or its host (a host name, a device's model, an
// iPad's device name) before it is shown or stored: control and format scalars (Cc, Cf: line breaks, bidi
// embeddings, overrides, isolates and marks, zero-width characters) could reorder or hide the text
// around it in a prompt or a list. The cable's trust exchange and Wi-Fi discovery refuse such a name;
// Bluetooth pairing keeps the name without them. Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillcast::PeerDisplayName {

// Whether `name` is well-formed UTF-8, not blank (whitespace and newlines only), at most
// `maximumByteCount` bytes long, and free of control and format characters.
bool isValid(std::string_view name, std::size_t maximumByteCount);

// The name without control and format scalars, ill-formed UTF-8 replaced by U+FFFD, white space and
// newlines trimmed from both ends; nothing when no visible text is left (the caller shows its own
// fallback).
std::optional<std::string> sanitized(std::string_view name);

}  // namespace quillcast::PeerDisplayName
