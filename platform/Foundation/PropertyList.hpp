// Property-list values (dictionary, array, string, integer, real, Boolean, data, date) and their
// serialised forms: XML and binary ("bplist00") are read, XML is written. Used for the user-defaults
// file, the bundle's Info.plist, the keychain file and usbmux messages. Parsing is libplist's; this
// layer only converts, and shields the library from input shapes it handles badly (see decode).
// Values are plain data: copy them freely; a value is safe to read from many threads at once.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/Date.hpp"

namespace quillcast::platform {

// A value that has no XML property-list form. No value bytes are put in the text.
class PropertyListError : public std::runtime_error {
public:
    enum class Kind { unencodable };
    PropertyListError(Kind kind, const std::string& reason)
        : std::runtime_error("The data couldn't be written because it isn't in the correct format (" + reason + ")."),
          kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class PropertyList {
public:
    using Array = std::vector<PropertyList>;
    using Dictionary = std::map<std::string, PropertyList, std::less<>>;
    // In the order of the stored alternatives.
    enum class Kind { dictionary, array, string, integer, real, boolean, data, date };

    // Containers nested deeper than this are refused when reading and when writing.
    static constexpr std::size_t maxDepth = 512;

    // An empty dictionary.
    PropertyList() = default;
    PropertyList(Dictionary value) : value_(std::move(value)) {}
    PropertyList(Array value) : value_(std::move(value)) {}
    PropertyList(std::string value) : value_(std::move(value)) {}
    PropertyList(const char* value) : value_(std::string(value)) {}
    PropertyList(bool value) : value_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    PropertyList(T value) : value_(static_cast<std::int64_t>(value)) {}
    PropertyList(double value) : value_(value) {}
    PropertyList(Bytes value) : value_(std::move(value)) {}
    PropertyList(Date value) : value_(value) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }

    // Each accessor answers only for its own kind: an integer is not a real, a Boolean not a number.
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const Bytes* data() const { return std::get_if<Bytes>(&value_); }
    std::optional<std::int64_t> integer() const;
    std::optional<double> real() const;
    std::optional<bool> boolean() const;
    std::optional<Date> date() const;
    // An integer or a real, as a double.
    std::optional<double> number() const;
    // An integer, or a real whose value is integral and within the signed 64-bit range.
    std::optional<std::int64_t> integralNumber() const;
    // The member of a dictionary; null when this is not a dictionary or has no such key.
    const PropertyList* find(std::string_view key) const;

    // Parses an XML or binary property list. Nothing when the bytes are not one, when containers nest
    // deeper than maxDepth, or when a binary list's shared references would expand it far beyond its
    // size (the library copies every reference, so a few hundred bytes could otherwise cost gigabytes).
    // Integers are signed 64-bit (a larger one reads as its two's-complement wrap); strings keep their
    // bytes as they are; binary UID objects (keyed archives) are not property-list values and refused.
    static std::optional<PropertyList> decode(ByteView bytes);

    // The XML form ("<?xml ...><plist version="1.0">...", keys sorted). Dates are written in whole
    // seconds (floored), as the XML form has no fractions; a negative zero is written as 0. Throws
    // PropertyListError unencodable for what XML cannot carry: a string or key with NUL or a control
    // character other than tab, line feed and carriage return; a date that is not finite or lies
    // outside 1932-12-13 ... 2069-01-19 (the library keeps 32-bit seconds); nesting deeper than maxDepth.
    Bytes encodeXML() const;

    friend bool operator==(const PropertyList& a, const PropertyList& b);

private:
    std::variant<Dictionary, Array, std::string, std::int64_t, double, bool, Bytes, Date> value_;
};

}  // namespace quillcast::platform
