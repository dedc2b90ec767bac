/*
 * Turns JSON text into a value tree and back, and gives record code typed access to that tree. On
 * reading, parseJSON builds the tree, and a JSONDecoder points at one value in it and makes child
 * decoders whose paths grow by one key per step. The detail functions then check a value's kind
 * before extracting it, so that failures surface as coding errors carrying that path. On writing,
 * the encode helpers build values and dumpJSON checks the finished tree before printing it.
 * Nothing here keeps state between calls.
 */
#include "platform/Foundation/JSONCoding.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/Foundation/Base64.hpp"
#include "platform/Foundation/Text.hpp"

namespace quillcast::platform {

namespace {

using Kind = JSONDecodingError::Kind;

const char* kindName(const JSON& value) {
    switch (value.type()) {
        case JSON::value_t::null: return "null";
        case JSON::value_t::boolean: return "a Boolean";
        case JSON::value_t::number_integer:
        case JSON::value_t::number_unsigned:
        case JSON::value_t::number_float: return "a number";
        case JSON::value_t::string: return "a string";
        case JSON::value_t::array: return "an array";
        case JSON::value_t::object: return "a dictionary";
        default: return "a value";
    }
}

// Reserving before the assignment leaves room for the extra key, so push_back need not reallocate
// and move the path just copied. The caller's path stays as it was, because sibling values extend
// the same one.
CodingPath extended(const CodingPath& path, CodingKey key) {
    CodingPath out;
    out.reserve(path.size() + 1);
    out = path;
    out.push_back(std::move(key));
    return out;
}

// Walks the tree with its own stack of pointers instead of recursing, so nesting depth costs heap
// and not call stack. The pointers stay valid because the tree is not changed during the walk.
void requireFinite(const JSON& root) {
    std::vector<const JSON*> pending{&root};
    while (!pending.empty()) {
        const JSON* value = pending.back();
        pending.pop_back();
        if (value->is_number_float() && !std::isfinite(value->get<double>()))
            throw JSONEncodingError(JSONEncodingError::Kind::invalidValue, "Unable to encode a non-finite number in JSON.");
        if (value->is_structured())
            for (const JSON& element : *value) pending.push_back(&element);
    }
}

// A copy of the value with every string (and key) made well-formed UTF-8.
JSON repairedUTF8(const JSON& value) {
    switch (value.type()) {
        case JSON::value_t::string: return JSON(Text::replacingInvalidUTF8(value.get_ref<const std::string&>()));
        case JSON::value_t::array: {
            JSON out = JSON::array();
            for (const JSON& element : value) out.push_back(repairedUTF8(element));
            return out;
        }
        case JSON::value_t::object: {
            JSON out = JSON::object();
            // Two keys that differ only in ill-formed bytes can become equal once repaired; the
            // assignment then keeps the member that comes later in key order.
            for (const auto& [key, member] : value.get_ref<const JSON::object_t&>())
                out[Text::replacingInvalidUTF8(key)] = repairedUTF8(member);
            return out;
        }
        default: return value;
    }
}

// Thrown out of the parser callback to stop a parse at the depth limit. It is unrelated to the
// library's exceptions, so parseJSON can tell it from a syntax error.
struct TooDeep {};

}  // namespace

// --- Errors ------------------------------------------------------------------------------------------

std::string describeCodingPath(const CodingPath& path) {
    // For the keys scenarios, index 2, name: the first gets no dot because the text is still
    // empty, the index adds [2] directly, and name gets a dot, giving scenarios[2].name.
    std::string out;
    for (const CodingKey& key : path) {
        if (key.intValue) {
            // Appended piecewise: GCC 12 at -O3 misreads the chained temporaries as overlapping copies.
            out.push_back('[');
            out.append(std::to_string(*key.intValue));
            out.push_back(']');
        } else {
            if (!out.empty()) out += ".";
            out += key.stringValue;
        }
    }
    return out;
}

JSONCodingError::JSONCodingError(std::string debugDescription, CodingPath path)
    : debugDescription_(std::move(debugDescription)), codingPath_(std::move(path)) {
    renderWhat();
}

// Keys arrive from the innermost outwards as the error unwinds: index 2 first, then scenarios,
// gives scenarios[2]. The text has to be rendered again each time, since what() returns the stored
// string.
void JSONCodingError::prependToPath(CodingKey key) {
    codingPath_.insert(codingPath_.begin(), std::move(key));
    renderWhat();
}

// Builds the whole text up front because what() is noexcept and returns a pointer, so it needs a
// finished string that lives as long as the error.
void JSONCodingError::renderWhat() {
    what_ = debugDescription_;
    if (!codingPath_.empty()) what_ += " (coding path: " + describeCodingPath(codingPath_) + ")";
}

std::string JSONDecodingError::description() const {
    switch (kind_) {
        case Kind::keyNotFound:
        case Kind::valueNotFound: return "The data couldn't be read because it is missing.";
        case Kind::typeMismatch:
        case Kind::dataCorrupted: break;
    }
    return "The data couldn't be read because it isn't in the correct format.";
}

std::string JSONEncodingError::description() const {
    return "The data couldn't be written because it isn't in the correct format.";
}

// --- Decoder -----------------------------------------------------------------------------------------

JSONDecoder JSONDecoder::child(CodingKey key, const JSON& value) const {
    return JSONDecoder(value, extended(path_, std::move(key)));
}

void JSONDecoder::requireKind(JSON::value_t kind, std::string_view typeName) const {
    if (value_->type() != kind) failTypeMismatch(typeName);
}

void JSONDecoder::failTypeMismatch(std::string_view typeName) const {
    if (value_->is_null())
        throw JSONDecodingError(Kind::valueNotFound, "Expected " + std::string(typeName) + " value but found null instead.",
                                path_);
    throw JSONDecodingError(Kind::typeMismatch,
                            "Expected to decode " + std::string(typeName) + " but found " + kindName(*value_) + " instead.",
                            path_);
}

void JSONDecoder::failDataCorrupted(std::string debugDescription) const {
    throw JSONDecodingError(Kind::dataCorrupted, std::move(debugDescription), path_);
}

void JSONDecoder::failDataCorrupted(std::string_view key, std::string debugDescription) const {
    throw JSONDecodingError(Kind::dataCorrupted, std::move(debugDescription), extended(path_, CodingKey::key(key)));
}

bool JSONDecoder::contains(std::string_view key) const {
    requireKind(JSON::value_t::object, "Dictionary");
    return value_->contains(key);
}

JSONDecoder JSONDecoder::nested(std::string_view key) const {
    requireKind(JSON::value_t::object, "Dictionary");
    auto it = value_->find(key);
    if (it == value_->end())
        throw JSONDecodingError(Kind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".",
                                extended(path_, CodingKey::key(key)));
    if (it->is_null())
        throw JSONDecodingError(Kind::valueNotFound, "Expected a value for key \"" + std::string(key) + "\" but found null.",
                                extended(path_, CodingKey::key(key)));
    return child(CodingKey::key(key), *it);
}

std::optional<JSONDecoder> JSONDecoder::nestedIfPresent(std::string_view key) const {
    requireKind(JSON::value_t::object, "Dictionary");
    auto it = value_->find(key);
    if (it == value_->end() || it->is_null()) return std::nullopt;
    return child(CodingKey::key(key), *it);
}

std::size_t JSONDecoder::count() const {
    requireKind(JSON::value_t::array, "Array");
    return value_->size();
}

JSONDecoder JSONDecoder::element(std::size_t index) const {
    requireKind(JSON::value_t::array, "Array");
    // The bound is checked first because indexing a const JSON array past its end is undefined. In
    // an array of two, element 2 fails with a path ending in [2].
    if (index >= value_->size())
        throw JSONDecodingError(Kind::valueNotFound, "Unkeyed container is at end.", extended(path_, CodingKey::index(index)));
    return child(CodingKey::index(index), (*value_)[index]);
}

// --- Value codings ---------------------------------------------------------------------------------------

namespace detail {

std::string integerTypeName(bool isSigned, int bits) { return (isSigned ? "Int" : "UInt") + std::to_string(bits); }

void failIntegerDoesNotFit(const JSONDecoder& d, std::string_view typeName) {
    d.failDataCorrupted("Parsed JSON number does not fit in " + std::string(typeName) + ".");
}

bool decodeBool(const JSONDecoder& d) {
    d.requireKind(JSON::value_t::boolean, "Bool");
    return d.value().get<bool>();
}

std::string decodeString(const JSONDecoder& d) {
    d.requireKind(JSON::value_t::string, "String");
    return d.value().get<std::string>();
}

// Integers are accepted too, so 3 reads as 3.0, and those beyond 2^53 may round to a neighbouring
// double. The finite check covers values built in code, since the parser already refuses literals
// such as 1e999.
double decodeDouble(const JSONDecoder& d) {
    if (!d.value().is_number()) d.failTypeMismatch("Double");
    double value = d.value().get<double>();
    if (!std::isfinite(value)) d.failDataCorrupted("Parsed JSON number is not representable.");
    return value;
}

float decodeFloat(const JSONDecoder& d) {
    // Checked here although decodeDouble checks again, so that the error names Float and not
    // Double.
    if (!d.value().is_number()) d.failTypeMismatch("Float");
    double value = decodeDouble(d);
    // The range test must come before the cast, which is undefined for a double outside float's
    // range. 1e39 is refused, while 1e-50 passes and becomes 0.
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        d.failDataCorrupted("Parsed JSON number does not fit in Float.");
    return static_cast<float>(value);
}

Bytes decodeBase64(const JSONDecoder& d) {
    // The kind check must precede get_ref, which throws the library's own type error for a
    // non-string; callers that catch JSONDecodingError would miss that.
    d.requireKind(JSON::value_t::string, "Data");
    if (auto bytes = Base64::decode(d.value().get_ref<const std::string&>())) return std::move(*bytes);
    d.failDataCorrupted("Encountered Data is not valid Base64.");
}

UUID decodeUUID(const JSONDecoder& d) {
    d.requireKind(JSON::value_t::string, "UUID");
    if (auto uuid = UUID::parse(d.value().get_ref<const std::string&>())) return *uuid;
    d.failDataCorrupted("Attempted to decode UUID from invalid UUID string.");
}

JSON encodeDouble(double value) {
    if (!std::isfinite(value))
        throw JSONEncodingError(JSONEncodingError::Kind::invalidValue, "Unable to encode a non-finite Double in JSON.");
    return JSON(value);
}

JSON encodeFloat(float value) {
    if (!std::isfinite(value))
        throw JSONEncodingError(JSONEncodingError::Kind::invalidValue, "Unable to encode a non-finite Float in JSON.");
    // The double nearest the float's shortest decimal prints as that decimal: 0.1f is written 0.1, not
    // 0.10000000149011612.
    char text[64];
    // to_chars writes no terminating NUL, so printed.ptr marks where from_chars must stop.
    auto printed = std::to_chars(text, text + sizeof text, value);
    double widened = 0;
    std::from_chars(text, printed.ptr, widened);
    return JSON(widened);
}

}  // namespace detail

JSON JSONCoding<Bytes>::encode(const Bytes& value) { return JSON(Base64::encode(value)); }

// --- Text ----------------------------------------------------------------------------------------------

JSON parseJSON(ByteView bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Declared outside the branch because text may come to view it, and it must live until the
    // parse ends.
    std::string repaired;
    if (!Text::isValidUTF8(text)) {
        repaired = Text::replacingInvalidUTF8(text);
        text = repaired;
    }
    // The outermost array or object starts at depth 0, so 512 nested levels use depths 0 to 511
    // and the 513th is refused. Returning true keeps every parsed value.
    JSON::parser_callback_t limitDepth = [](int depth, JSON::parse_event_t event, JSON&) {
        if ((event == JSON::parse_event_t::object_start || event == JSON::parse_event_t::array_start) &&
            depth >= maximumJSONDepth)
            throw TooDeep{};
        return true;
    };
    // The order of the handlers matters: parse_error derives from JSON::exception, so the general
    // handler placed first would swallow it and lose the byte position.
    try {
        return JSON::parse(text.begin(), text.end(), limitDepth);
    } catch (const TooDeep&) {
        throw JSONDecodingError(Kind::dataCorrupted, "The given data was not valid JSON: too many nested arrays or objects.");
    } catch (const JSON::parse_error& e) {
        throw JSONDecodingError(Kind::dataCorrupted,
                                "The given data was not valid JSON (at byte " + std::to_string(e.byte) + ").");
    } catch (const JSON::exception&) {
        throw JSONDecodingError(Kind::dataCorrupted, "The given data was not valid JSON: a number is out of range.");
    }
}

std::string dumpJSON(const JSON& value, JSONWriteOptions options) {
    requireFinite(value);
    // A negative indent selects the library's compact form on a single line.
    int indent = options.prettyPrinted ? 2 : -1;
    // Strict mode throws on ill-formed UTF-8, so well-formed trees are written without a copy and
    // only a failed dump pays for the repaired one.
    try {
        return value.dump(indent, ' ', false, JSON::error_handler_t::strict);
    } catch (const JSON::type_error&) {
        // Ill-formed UTF-8 in a string: repair it the same way the reader does.
        return repairedUTF8(value).dump(indent, ' ', false, JSON::error_handler_t::replace);
    }
}

}  // namespace quillcast::platform
