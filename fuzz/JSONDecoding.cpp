// JSON text from the iPad, the page and stored settings: parsing and decoding must only ever fail with a
// JSONDecodingError, and whatever parses must write back to text that parses to the same value.
#include <cstdlib>

#include "platform/Foundation/JSONCoding.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

struct Region {
    std::array<std::array<double, 2>, 2> rect;
    // Decodes the value itself as nested arrays, such as [[0,0],[1,1]], with no enclosing object.
    static Region fromJSON(const JSONDecoder& d) { return {d.decode<std::array<std::array<double, 2>, 2>>()}; }
};

// A record touching every accessor and value coding.
struct Sample {
    std::string name;
    std::int64_t count;
    std::optional<std::uint32_t> wake;
    std::optional<float> level;
    std::optional<bool> flag;
    std::optional<Bytes> key;
    std::optional<UUID> id;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::map<std::string, Region>> regions;
    std::optional<std::int8_t> small;
    static Sample fromJSON(const JSONDecoder& d) {
        // The initializers are positional, so they must stay in the order of the fields. Braces
        // also fix evaluation from left to right, so "name" is read first.
        Sample s{d.require<std::string>("name"), d.require<std::int64_t>("count"), d.optional<std::uint32_t>("wake"),
                 d.optional<float>("level"), d.optional<bool>("flag"), d.optional<Bytes>("key"),
                 d.optional<UUID>("id"), d.optional<std::vector<std::string>>("tags"),
                 d.optional<std::map<std::string, Region>>("regions"), d.lenient<std::int8_t>("small")};
        // Only whether this walk throws matters, as the decoded number is dropped. The count test
        // keeps element(0) off empty arrays; an array that starts with something other than a
        // number, such as ["x"], reaches the decoder as a mismatch.
        if (auto nested = d.nestedIfPresent("nested")) nested->forEachMember([](std::string_view, const JSONDecoder& m) {
            if (m.value().is_array() && m.count() > 0) m.element(0).decode<double>();
        });
        return s;
    }
};

// Discards the result and absorbs a JSONDecodingError, so one shape that doesn't fit doesn't stop
// the next attempt. An exception of another type escapes and ends the run as a failure.
template <class T>
void tryDecode(const JSON& value) {
    try {
        JSONDecoder(value).decode<T>();
    } catch (const JSONDecodingError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JSON value;
    try {
        value = parseJSON(ByteView(data, size));
    } catch (const JSONDecodingError&) {
        return 0;
    }
    std::string text = dumpJSON(value);
    // This parse is outside the try block on purpose of the check: text that dumpJSON wrote must
    // parse, so even a JSONDecodingError here is a failure.
    if (parseJSON(text) != value) std::abort();
    // The indented form must carry the same value, so parsing it and writing it compactly has to
    // give the first text again, byte for byte.
    if (dumpJSON(parseJSON(dumpJSON(value, {.prettyPrinted = true}))) != text) std::abort();

    // The same value is tried against shapes that exclude one another, object, array and scalar,
    // so mismatches are exercised on nearly any input.
    tryDecode<Sample>(value);
    tryDecode<std::vector<Sample>>(value);
    tryDecode<std::map<std::string, std::vector<std::uint16_t>>>(value);
    tryDecode<std::int64_t>(value);
    tryDecode<double>(value);
    tryDecode<bool>(value);
    tryDecode<std::string>(value);
    return 0;
}
