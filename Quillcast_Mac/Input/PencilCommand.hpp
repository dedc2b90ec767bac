// What a pencil gesture resolves to at the moment it happens: a built-in action, or one key chord
// (a macOS virtual key code and the CoreGraphics event flags of its modifiers, pressed and released
// once). A plain value; the shortcut resolver makes it and the event injector performs it.
#pragma once

#include <cstdint>
#include <variant>

#include "Quillcast_Mac/Input/PencilButtonAction.hpp"

namespace quillcast {

struct PencilCommand {
    struct Builtin {
        PencilButtonAction action;
        friend bool operator==(const Builtin&, const Builtin&) = default;
    };
    struct Key {
        std::uint16_t keyCode;
        std::uint64_t flags;
        friend bool operator==(const Key&, const Key&) = default;
    };

    static PencilCommand builtin(PencilButtonAction action) { return {Builtin{action}}; }
    static PencilCommand key(std::uint16_t keyCode, std::uint64_t flags) { return {Key{keyCode, flags}}; }

    // Nothing when the command is of the other case.
    const Builtin* asBuiltin() const { return std::get_if<Builtin>(&value); }
    const Key* asKey() const { return std::get_if<Key>(&value); }

    std::variant<Builtin, Key> value;

    // The same case with equal payloads.
    friend bool operator==(const PencilCommand&, const PencilCommand&) = default;
};

}  // namespace quillcast
