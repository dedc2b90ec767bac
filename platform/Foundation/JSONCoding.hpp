// JSON coding over nlohmann-json with the rules of the platform's default keyed coders. Every JSON record
// of the system (device info, overlays, trust records, display regions, page snapshots, shortcut files)
// goes through these helpers:
//
// - Reading is strict about kinds: a Boolean is never a number and a number never a Boolean; a text is
//   only a JSON string; an integer field takes a JSON integer or an exactly integral float, in range
//   (256.5 is refused for an integer, 1e2 is 100). Unknown keys are ignored. An optional key that is
//   missing or null reads as absent; a present optional of the wrong kind fails.
// - Writing leaves absent optionals out (never null), refuses non-finite numbers, and writes objects
//   with sorted keys (`JSON` keeps object members in a std::map, so every dump is sorted byte-wise).
// - Invalid UTF-8 never throws: `parseJSON` and `dumpJSON` replace each ill-formed sequence by U+FFFD.
// - Failures are typed: `JSONDecodingError` with its kind, the coding path to the failing value and a
//   description; `JSONEncodingError` likewise. Their texts name kinds and the keys on the path (a
//   dictionary's keys included), never values, so a secret in a field cannot reach a log through them.
//
// A record type T takes part by declaring
//     static T fromJSON(const platform::JSONDecoder& d);   // reading
//     platform::JSON toJSON() const;                       // writing
// for example
//     static DeviceInfo fromJSON(const JSONDecoder& d) {
//         return {d.require<std::string>("modelIdentifier"), d.require<std::int64_t>("storageGB"),
//                 d.optional<std::string>("osVersion"), d.optional<float>("batteryLevel"),
//                 d.optional<bool>("isCharging")};
//     }
//     JSON toJSON() const {
//         return JSONEncoder().set("modelIdentifier", modelIdentifier).set("storageGB", storageGB)
//             .set("osVersion", osVersion).set("batteryLevel", batteryLevel).set("isCharging", isCharging)
//             .take();
//     }
// and is then read and written with decodeJSON<DeviceInfo>(bytes) and encodeJSON(info). Other types
// (enumerations as raw strings, say) specialise JSONCoding<T>; see JSONRawValueCoding below.
//
// Value types coded here: bool, std::string, every integer type, float, double, Bytes (base64 text),
// UUID (its upper-case text; read in either case), std::vector<T> (array), std::array<T, N> (array of at
// least N; further elements ignored, as a rectangle's [[x, y], [w, h]] is read), std::map<std::string, T>
// (object). A float is written as its shortest single-precision decimal (0.1f as 0.1).
//
// Everything here is thread-safe; a JSONDecoder borrows the JSON value it reads, which must outlive it.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/UUID.hpp"

namespace quillcast::platform {

using JSON = nlohmann::json;

// One step of a coding path: an object key, or an array index.
struct CodingKey {
    std::string stringValue;
    std::optional<std::size_t> intValue;

    static CodingKey key(std::string_view name) { return {std::string(name), std::nullopt}; }
    static CodingKey index(std::size_t i) { return {"Index " + std::to_string(i), i}; }
    friend bool operator==(const CodingKey&, const CodingKey&) = default;
};
using CodingPath = std::vector<CodingKey>;

// "iPadRegion.x", "scenarios[2].name"; empty for the top level.
std::string describeCodingPath(const CodingPath& path);

// What both coding errors share: the path to the failing value and a developer-facing text.
class JSONCodingError : public std::exception {
public:
    const CodingPath& codingPath() const { return codingPath_; }
    const std::string& debugDescription() const { return debugDescription_; }
    // The debug description followed by the coding path.
    const char* what() const noexcept override { return what_.c_str(); }
    // Puts `key` in front of the path; the coders call it while an error leaves a nested value.
    void prependToPath(CodingKey key);

protected:
    JSONCodingError(std::string debugDescription, CodingPath path);

private:
    void renderWhat();
    std::string debugDescription_;
    CodingPath codingPath_;
    std::string what_;
};

class JSONDecodingError : public JSONCodingError {
public:
    enum class Kind {
        typeMismatch,   // a value of another JSON kind than the one expected
        valueNotFound,  // null (or a too short array) where a value is required
        keyNotFound,    // a required key is missing; the path ends with that key
        dataCorrupted,  // not JSON, or a value of the right kind that does not fit (256.5 for an integer)
    };
    JSONDecodingError(Kind kind, std::string debugDescription, CodingPath path = {})
        : JSONCodingError(std::move(debugDescription), std::move(path)), kind_(kind) {}
    Kind kind() const { return kind_; }
    // The user-facing text.
    std::string description() const;

private:
    Kind kind_;
};

class JSONEncodingError : public JSONCodingError {
public:
    enum class Kind { invalidValue };  // a value JSON cannot hold: a NaN or an infinity
    JSONEncodingError(Kind kind, std::string debugDescription, CodingPath path = {})
        : JSONCodingError(std::move(debugDescription), std::move(path)), kind_(kind) {}
    Kind kind() const { return kind_; }
    std::string description() const;

private:
    Kind kind_;
};

// How one C++ type is read and written. The primary template serves record types through their
// fromJSON / toJSON members; the value types below have specialisations, and other types may add theirs.
// A specialisation has `static T decode(const JSONDecoder&)` and/or `static JSON encode(const T&)`.
template <class T>
struct JSONCoding;

// A reader over one JSON value at a coding path. The accessors throw JSONDecodingError.
class JSONDecoder {
public:
    explicit JSONDecoder(const JSON& value, CodingPath path = {}) : value_(&value), path_(std::move(path)) {}

    const JSON& value() const { return *value_; }
    const CodingPath& codingPath() const { return path_; }
    bool isNull() const { return value_->is_null(); }

    // This value as T.
    template <class T>
    T decode() const {
        return JSONCoding<T>::decode(*this);
    }

    // --- Objects: each accessor first requires this value to be an object (typeMismatch otherwise).

    // True when the key is present, even with null.
    bool contains(std::string_view key) const;
    // The member as T: a missing key is keyNotFound, null is valueNotFound, a wrong kind typeMismatch.
    template <class T>
    T require(std::string_view key) const {
        return nested(key).template decode<T>();
    }
    // The member as T, or nothing when the key is missing or null; a wrong kind still throws.
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        auto member = nestedIfPresent(key);
        if (!member) return std::nullopt;
        return member->template decode<T>();
    }
    // The member as T, or nothing when it is missing, null or fails to decode in any way. Never throws a
    // decoding error (for fields that fall back to a default when malformed).
    template <class T>
    std::optional<T> lenient(std::string_view key) const {
        try {
            return optional<T>(key);
        } catch (const JSONDecodingError&) {
            return std::nullopt;
        }
    }
    // A reader of the member: missing is keyNotFound, null is valueNotFound.
    JSONDecoder nested(std::string_view key) const;
    // A reader of the member, or nothing when it is missing or null.
    std::optional<JSONDecoder> nestedIfPresent(std::string_view key) const;
    // Calls body(key, reader) for every member, in key order.
    template <class Body>
    void forEachMember(Body&& body) const {
        requireKind(JSON::value_t::object, "Dictionary");
        for (const auto& [key, member] : value_->get_ref<const JSON::object_t&>())
            body(std::string_view(key), child(CodingKey::key(key), member));
    }

    // --- Arrays: each accessor first requires this value to be an array.

    std::size_t count() const;
    // A reader of element `index`; valueNotFound past the end.
    JSONDecoder element(std::size_t index) const;

    // --- Failures raised by record code, at this value's path (or at one of its keys).

    [[noreturn]] void failDataCorrupted(std::string debugDescription) const;
    [[noreturn]] void failDataCorrupted(std::string_view key, std::string debugDescription) const;
    // typeMismatch: expected `typeName` ("Int64", "String", ...) but found this value's kind; for null,
    // valueNotFound.
    [[noreturn]] void failTypeMismatch(std::string_view typeName) const;
    // Throws typeMismatch unless this value has `kind`; null is valueNotFound.
    void requireKind(JSON::value_t kind, std::string_view typeName) const;

private:
    JSONDecoder child(CodingKey key, const JSON& value) const;
    const JSON* value_;
    CodingPath path_;
};

// Writes one JSON object, member by member, for a record's toJSON.
class JSONEncoder {
public:
    JSONEncoder() : object_(JSON::object()) {}

    // A required member.
    template <class T>
    JSONEncoder& set(std::string_view key, const T& value) {
        object_[std::string(key)] = encodeMember(key, value);
        return *this;
    }
    // An optional member: left out entirely when absent.
    template <class T>
    JSONEncoder& set(std::string_view key, const std::optional<T>& value) {
        if (value) set(key, *value);
        return *this;
    }
    JSONEncoder& set(std::string_view key, const char* text) { return set(key, std::string(text)); }

    JSON take() { return std::move(object_); }

private:
    template <class T>
    static JSON encodeMember(std::string_view key, const T& value);
    JSON object_;
};

// Any codable value as JSON; throws JSONEncodingError (a non-finite number anywhere in it).
template <class T>
JSON toJSONValue(const T& value) {
    return JSONCoding<T>::encode(value);
}

// --- Text and bytes ------------------------------------------------------------------------------------

struct JSONWriteOptions {
    bool prettyPrinted = false;  // indented by two spaces, one member per line
};

// Nesting deeper than this is refused on reading.
inline constexpr int maximumJSONDepth = 512;

// Parses JSON text (any top-level value). Ill-formed UTF-8 is replaced by U+FFFD first. Malformed
// JSON, a number out of double range or nesting deeper than maximumJSONDepth throw dataCorrupted.
JSON parseJSON(ByteView bytes);
inline JSON parseJSON(std::string_view text) { return parseJSON(viewOf(text)); }

// Writes JSON text, compact unless pretty-printed, keys sorted; strings with ill-formed UTF-8 get U+FFFD.
// Throws JSONEncodingError invalidValue when any number in the value is not finite (nlohmann would
// otherwise write null).
std::string dumpJSON(const JSON& value, JSONWriteOptions options = {});

// Parses and decodes a T; throws JSONDecodingError.
template <class T>
T decodeJSON(ByteView bytes) {
    JSON value = parseJSON(bytes);
    return JSONDecoder(value).decode<T>();
}
template <class T>
T decodeJSON(std::string_view text) {
    return decodeJSON<T>(viewOf(text));
}
// The same, nothing on any decoding error.
template <class T>
std::optional<T> decodeJSONIfValid(ByteView bytes) {
    try {
        return decodeJSON<T>(bytes);
    } catch (const JSONDecodingError&) {
        return std::nullopt;
    }
}

// Encodes and writes a T; throws JSONEncodingError.
template <class T>
std::string encodeJSONString(const T& value, JSONWriteOptions options = {}) {
    return dumpJSON(toJSONValue(value), options);
}
template <class T>
Bytes encodeJSON(const T& value, JSONWriteOptions options = {}) {
    return bytesOf(encodeJSONString(value, options));
}

// --- Numbers -------------------------------------------------------------------------------------------

// The JSON value as an integer of type T: a JSON integer in range, or a finite float with no fraction in
// range. Nothing for any other value (including Booleans). nlohmann keeps an integer literal beyond the
// 64-bit ranges as the nearest double, so the few literals just below -2^63 read as the smallest Int64.
template <std::integral T>
    requires(!std::same_as<T, bool>)
std::optional<T> decodeInteger(const JSON& value) {
    using Limits = std::numeric_limits<T>;
    switch (value.type()) {
        case JSON::value_t::number_unsigned: {
            auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(Limits::max())) return std::nullopt;
            return static_cast<T>(u);
        }
        case JSON::value_t::number_integer: {
            auto i = value.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(Limits::max()))
                    return std::nullopt;
            } else {
                if (i < static_cast<std::int64_t>(Limits::min()) || i > static_cast<std::int64_t>(Limits::max()))
                    return std::nullopt;
            }
            return static_cast<T>(i);
        }
        case JSON::value_t::number_float: {
            auto d = value.get<double>();
            // Limits::digits value bits: the range is [-2^digits, 2^digits) signed, [0, 2^digits) unsigned,
            // and both bounds are exact doubles.
            double upper = std::ldexp(1.0, Limits::digits);
            double lower = Limits::is_signed ? -upper : 0.0;
            if (!(d >= lower && d < upper) || std::trunc(d) != d) return std::nullopt;
            return static_cast<T>(d);
        }
        default: return std::nullopt;
    }
}

// --- Codings of the value types -------------------------------------------------------------------------

namespace detail {
template <class T>
concept JSONDecodableRecord = requires(const JSONDecoder& d) {
    { T::fromJSON(d) } -> std::convertible_to<T>;
};
template <class T>
concept JSONEncodableRecord = requires(const T& value) {
    { value.toJSON() } -> std::convertible_to<JSON>;
};
// Runs `body`, putting `key` in front of the path of any encoding error it throws.
template <class Body>
JSON encodingAt(CodingKey key, Body&& body) {
    try {
        return body();
    } catch (JSONEncodingError& e) {
        e.prependToPath(std::move(key));
        throw;
    }
}
JSON encodeDouble(double value);
JSON encodeFloat(float value);
double decodeDouble(const JSONDecoder& d);
float decodeFloat(const JSONDecoder& d);
std::string decodeString(const JSONDecoder& d);
bool decodeBool(const JSONDecoder& d);
Bytes decodeBase64(const JSONDecoder& d);
UUID decodeUUID(const JSONDecoder& d);
[[noreturn]] void failIntegerDoesNotFit(const JSONDecoder& d, std::string_view typeName);
std::string integerTypeName(bool isSigned, int bits);
}  // namespace detail

template <class T>
struct JSONCoding {
    static T decode(const JSONDecoder& d)
        requires detail::JSONDecodableRecord<T>
    {
        return T::fromJSON(d);
    }
    static JSON encode(const T& value)
        requires detail::JSONEncodableRecord<T>
    {
        return value.toJSON();
    }
};

template <>
struct JSONCoding<bool> {
    static bool decode(const JSONDecoder& d) { return detail::decodeBool(d); }
    static JSON encode(bool value) { return JSON(value); }
};

template <>
struct JSONCoding<std::string> {
    static std::string decode(const JSONDecoder& d) { return detail::decodeString(d); }
    static JSON encode(const std::string& value) { return JSON(value); }
};

// Writing only: a view cannot own what it would read.
template <>
struct JSONCoding<std::string_view> {
    static JSON encode(std::string_view value) { return JSON(std::string(value)); }
};

template <std::integral T>
    requires(!std::same_as<T, bool>)
struct JSONCoding<T> {
    static T decode(const JSONDecoder& d) {
        constexpr int bits = std::numeric_limits<T>::digits + (std::is_signed_v<T> ? 1 : 0);
        if (!d.value().is_number()) d.failTypeMismatch(detail::integerTypeName(std::is_signed_v<T>, bits));
        if (auto value = decodeInteger<T>(d.value())) return *value;
        detail::failIntegerDoesNotFit(d, detail::integerTypeName(std::is_signed_v<T>, bits));
    }
    static JSON encode(T value) { return JSON(value); }
};

template <>
struct JSONCoding<double> {
    static double decode(const JSONDecoder& d) { return detail::decodeDouble(d); }
    static JSON encode(double value) { return detail::encodeDouble(value); }
};

template <>
struct JSONCoding<float> {
    static float decode(const JSONDecoder& d) { return detail::decodeFloat(d); }
    static JSON encode(float value) { return detail::encodeFloat(value); }
};

// Bytes travel as standard padded base64 text, decoded strictly.
template <>
struct JSONCoding<Bytes> {
    static Bytes decode(const JSONDecoder& d) { return detail::decodeBase64(d); }
    static JSON encode(const Bytes& value);
};

template <>
struct JSONCoding<UUID> {
    static UUID decode(const JSONDecoder& d) { return detail::decodeUUID(d); }
    static JSON encode(const UUID& value) { return JSON(value.uuidString()); }
};

template <class T>
struct JSONCoding<std::vector<T>> {
    static std::vector<T> decode(const JSONDecoder& d) {
        std::size_t n = d.count();
        std::vector<T> out;
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.push_back(d.element(i).template decode<T>());
        return out;
    }
    static JSON encode(const std::vector<T>& values) {
        JSON array = JSON::array();
        for (std::size_t i = 0; i < values.size(); ++i)
            array.push_back(detail::encodingAt(CodingKey::index(i), [&] { return toJSONValue(values[i]); }));
        return array;
    }
};

template <class T, std::size_t N>
struct JSONCoding<std::array<T, N>> {
    static std::array<T, N> decode(const JSONDecoder& d) {
        d.count();  // the kind check
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<T, N>{d.element(I).template decode<T>()...};
        }(std::make_index_sequence<N>());
    }
    static JSON encode(const std::array<T, N>& values) {
        JSON array = JSON::array();
        for (std::size_t i = 0; i < N; ++i)
            array.push_back(detail::encodingAt(CodingKey::index(i), [&] { return toJSONValue(values[i]); }));
        return array;
    }
};

template <class T>
struct JSONCoding<std::map<std::string, T>> {
    static std::map<std::string, T> decode(const JSONDecoder& d) {
        std::map<std::string, T> out;
        d.forEachMember([&](std::string_view key, const JSONDecoder& member) {
            out.emplace(std::string(key), member.template decode<T>());
        });
        return out;
    }
    static JSON encode(const std::map<std::string, T>& values) {
        JSON object = JSON::object();
        for (const auto& member : values)
            object[member.first] =
                detail::encodingAt(CodingKey::key(member.first), [&] { return toJSONValue(member.second); });
        return object;
    }
};

// A coding for an enumeration written as its raw string. An unknown raw string is dataCorrupted.
//     template <> struct platform::JSONCoding<Side> : platform::JSONRawValueCoding<Side, &sideFromRaw, &rawValue> {};
template <class E, std::optional<E> (*fromRawValue)(std::string_view), std::string_view (*rawValue)(E)>
struct JSONRawValueCoding {
    static E decode(const JSONDecoder& d) {
        if (auto value = fromRawValue(detail::decodeString(d))) return *value;
        d.failDataCorrupted("Cannot initialize the enumeration from an unknown raw value.");
    }
    static JSON encode(E value) { return JSON(std::string(rawValue(value))); }
};

template <class T>
JSON JSONEncoder::encodeMember(std::string_view key, const T& value) {
    return detail::encodingAt(CodingKey::key(key), [&] { return toJSONValue(value); });
}

}  // namespace quillcast::platform
