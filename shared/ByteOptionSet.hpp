// A set of one-byte flags as the wire carries it: every operation works bitwise on the raw byte, and
// bits without a name are kept as they are. `Self` is the concrete flag type (HelloFlags, EventFlags),
// which names its members as static constants.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace quillcast {

template <class Self>
class ByteOptionSet {
public:
    constexpr ByteOptionSet() = default;
    constexpr explicit ByteOptionSet(std::uint8_t raw) : raw_(raw) {}
    // Building from a list of members ORs their raw values.
    constexpr ByteOptionSet(std::initializer_list<Self> members) {
        for (Self m : members) raw_ = byte(raw_ | m.rawValue());
    }

    constexpr std::uint8_t rawValue() const { return raw_; }
    constexpr bool isEmpty() const { return raw_ == 0; }
    constexpr bool contains(Self member) const { return (raw_ & member.rawValue()) == member.rawValue(); }
    constexpr bool isSubset(Self other) const { return (raw_ & ~other.rawValue()) == 0; }
    constexpr bool isDisjoint(Self other) const { return (raw_ & other.rawValue()) == 0; }

    constexpr Self unionWith(Self other) const { return Self(byte(raw_ | other.rawValue())); }
    constexpr Self intersection(Self other) const { return Self(byte(raw_ & other.rawValue())); }
    constexpr Self symmetricDifference(Self other) const { return Self(byte(raw_ ^ other.rawValue())); }
    constexpr Self subtracting(Self other) const { return Self(byte(raw_ & ~other.rawValue())); }
    constexpr void insert(Self member) { raw_ = byte(raw_ | member.rawValue()); }
    constexpr void remove(Self member) { raw_ = byte(raw_ & ~member.rawValue()); }

    friend constexpr Self operator|(Self a, Self b) { return a.unionWith(b); }
    friend constexpr Self operator&(Self a, Self b) { return a.intersection(b); }
    friend constexpr Self operator^(Self a, Self b) { return a.symmetricDifference(b); }
    friend constexpr bool operator==(ByteOptionSet a, ByteOptionSet b) { return a.raw_ == b.raw_; }

private:
    static constexpr std::uint8_t byte(int bits) { return static_cast<std::uint8_t>(bits); }

    std::uint8_t raw_ = 0;
};

}  // namespace quillcast
