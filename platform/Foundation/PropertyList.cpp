#include "platform/Foundation/PropertyList.hpp"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/Crypto/SecureBytes.hpp"

// The guards below run before libplist sees the bytes. libplist parses XML iteratively but frees and
// writes trees recursively, and its binary reader recurses through references and copies every one of
// them, so deep nesting overflows the stack and a chain of shared references expands exponentially.
//
// Binary layout ("bplist00"), as far as the guard reads it:
//   header      8 bytes "bplist00"
//   objects     each starts with a marker byte: high nibble the type, low nibble a count or size
//               (0xF: the count follows as an integer object, marker 0x1n and 2^n big-endian bytes)
//               0x0 null/false/true/fill, 0x1 integer of 2^n bytes, 0x2 real of 2^n bytes, 0x3 date
//               (8 bytes), 0x4 data (count bytes), 0x5 ASCII string (count bytes), 0x6 UTF-16 string
//               (count 16-bit units), 0x8 UID (n+1 bytes; refused), 0xA array / 0xB ordered set / 0xC set
//               (count object references), 0xD dictionary (count key references, count value references)
//   offsets     numObjects offsets of offsetIntSize bytes, at offsetTableOffset
//   trailer     last 32 bytes: 6 unused, offsetIntSize, objectRefSize, numObjects (8), topObject (8),
//               offsetTableOffset (8), all big-endian

namespace quillcast::platform {

namespace {

constexpr std::string_view binaryMagic = "bplist00";
// Work the binary reader may do, in nodes, per input byte (plus a floor for tiny inputs). Lists written
// by the platform share only scalars, so their expansion stays below one node per reference.
constexpr std::uint64_t expansionPerByte = 8;
constexpr std::uint64_t expansionFloor = 1024;

struct PlistDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;
struct MallocDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
using MallocText = std::unique_ptr<char, MallocDeleter>;

// --- XML nesting guard ---------------------------------------------------------------------------

bool startsWithAt(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.substr(at, prefix.size()) == prefix;
}

// Whether element nesting stays within `limit`. Skips what XML does not parse as markup (comments,
// CDATA, processing instructions, declarations, quoted attribute values) so that no close tag hidden
// there lowers the count; anything unterminated is refused.
bool xmlNestingWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t at = 0;
    auto skipPast = [&](std::size_t from, std::string_view end) {
        std::size_t found = text.find(end, from);
        if (found == std::string_view::npos) return false;
        at = found + end.size();
        return true;
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        if (startsWithAt(text, at, "<!--")) {
            if (!skipPast(at + 4, "-->")) return false;
        } else if (startsWithAt(text, at, "<![CDATA[")) {
            if (!skipPast(at + 9, "]]>")) return false;
        } else if (startsWithAt(text, at, "<?")) {
            if (!skipPast(at + 2, "?>")) return false;
        } else {
            // A tag or a declaration: find its end outside quotes (and, for declarations, brackets).
            bool declaration = startsWithAt(text, at, "<!");
            bool closing = startsWithAt(text, at, "</");
            std::size_t brackets = 0;
            std::size_t k = at + 1;
            char quote = 0;
            for (; k < text.size(); ++k) {
                char c = text[k];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (declaration && c == '[') {
                    ++brackets;
                } else if (declaration && c == ']' && brackets > 0) {
                    --brackets;
                } else if (c == '>' && brackets == 0) {
                    break;
                }
            }
            if (k == text.size()) return false;
            if (closing) {
                if (depth > 0) --depth;
            } else if (!declaration && text[k - 1] != '/') {
                if (++depth > limit) return false;
            }
            at = k + 1;
        }
    }
    return true;
}

// --- binary shape guard --------------------------------------------------------------------------

class BinaryShape {
  public:
    explicit BinaryShape(ByteView bytes) : bytes_(bytes) {}

    bool acceptable(std::size_t maxDepth) {
        if (bytes_.size() < binaryMagic.size() + 32) return false;
        std::size_t trailer = bytes_.size() - 32;
        offsetIntSize_ = bytes_[trailer + 6];
        refSize_ = bytes_[trailer + 7];
        std::uint64_t numObjects = readBE(trailer + 8, 8);
        std::uint64_t topObject = readBE(trailer + 16, 8);
        offsetTable_ = readBE(trailer + 24, 8);
        if (!validWidth(offsetIntSize_) || !validWidth(refSize_)) return false;
        if (offsetTable_ < binaryMagic.size() || offsetTable_ > trailer) return false;
        if (numObjects == 0 || numObjects > (trailer - offsetTable_) / offsetIntSize_) return false;
        if (topObject >= numObjects) return false;
        numObjects_ = numObjects;
        std::uint64_t budget = expansionFloor + expansionPerByte * bytes_.size();
        return walk(topObject, maxDepth, budget);
    }

  private:
    struct Object {
        bool container = false;
        bool dictionary = false;
        std::uint64_t refsAt = 0;    // offset of the first reference
        std::uint64_t refCount = 0;  // references to follow (a dictionary has its keys first)
        // Strings: where the text lies, in bytes, and whether it is UTF-16.
        bool string = false;
        bool utf16 = false;
        std::uint64_t textAt = 0;
        std::uint64_t textBytes = 0;
    };
    struct Frame {
        std::uint64_t object;
        Object shape;
        std::uint64_t next = 0;
        std::uint64_t nodes = 1;
        std::uint64_t depth = 0;  // deepest container nesting below this object
    };

    static bool validWidth(std::uint64_t width) {
        return width == 1 || width == 2 || width == 4 || width == 8;
    }

    std::uint64_t readBE(std::uint64_t at, std::uint64_t width) const {
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < width; ++i) value = (value << 8) | bytes_[at + i];
        return value;
    }

    // The extent of object `index`; nothing when it does not lie wholly inside the object area.
    std::optional<Object> object(std::uint64_t index) const {
        std::uint64_t at = readBE(offsetTable_ + index * offsetIntSize_, offsetIntSize_);
        if (at < binaryMagic.size() || at >= offsetTable_) return std::nullopt;
        std::uint64_t end = offsetTable_;
        std::uint8_t marker = bytes_[at];
        std::uint64_t info = marker & 0x0F;
        std::uint64_t body = at + 1;
        auto count = [&]() -> std::optional<std::uint64_t> {
            if (info != 0x0F) return info;
            if (body >= end) return std::nullopt;
            std::uint8_t intMarker = bytes_[body];
            if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3) return std::nullopt;
            std::uint64_t width = 1ull << (intMarker & 0x0F);
            if (end - body - 1 < width) return std::nullopt;
            std::uint64_t value = readBE(body + 1, width);
            body += 1 + width;
            return value;
        };
        auto fits = [&](std::uint64_t items, std::uint64_t itemSize) {
            return body <= end && items <= (end - body) / itemSize;
        };
        // Only the forms the platform writes: the library sizes some reads by the marker alone.
        switch (marker >> 4) {
            case 0x0:
                if (marker != 0x08 && marker != 0x09) return std::nullopt;  // false, true (no null or fill)
                return Object{};
            case 0x1:
            case 0x2:
                if (info > 3 || !fits(1ull << info, 1)) return std::nullopt;
                return Object{};
            case 0x3:
                if (marker != 0x33 || !fits(8, 1)) return std::nullopt;
                return Object{};
            case 0x4:
            case 0x5:
            case 0x6: {
                auto n = count();
                bool utf16 = (marker >> 4) == 0x6;
                if (!n || !fits(*n, utf16 ? 2 : 1)) return std::nullopt;
                Object text;
                text.string = (marker >> 4) != 0x4;
                text.utf16 = utf16;
                text.textAt = body;
                text.textBytes = *n * (utf16 ? 2 : 1);
                return text;
            }
            case 0xA:
            case 0xB:
            case 0xC:
            case 0xD: {
                auto n = count();
                if (!n) return std::nullopt;
                std::uint64_t refs = *n;
                if ((marker >> 4) == 0xD) {
                    if (refs > std::numeric_limits<std::uint64_t>::max() / 2) return std::nullopt;
                    refs *= 2;
                }
                if (!fits(refs, refSize_)) return std::nullopt;
                Object container;
                container.container = true;
                container.dictionary = (marker >> 4) == 0xD;
                container.refsAt = body;
                container.refCount = refs;
                return container;
            }
            default:
                return std::nullopt;
        }
    }

    // Keys must be strings without NUL: the library asserts (aborts) on a key whose text has one.
    bool validKey(std::uint64_t index) const {
        auto key = object(index);
        if (!key || !key->string) return false;
        for (std::uint64_t i = 0; i < key->textBytes; i += key->utf16 ? 2 : 1) {
            bool zero = bytes_[key->textAt + i] == 0 && (!key->utf16 || bytes_[key->textAt + i + 1] == 0);
            if (zero) return false;
        }
        return true;
    }

    // Depth-first over the reference graph without recursion: refuses cycles, nesting deeper than
    // `maxDepth` and a total expansion above `budget` nodes. Shared objects are measured once.
    bool walk(std::uint64_t top, std::size_t maxDepth, std::uint64_t budget) {
        enum : std::uint8_t { unseen, open, done };
        std::vector<std::uint8_t> state(numObjects_, unseen);
        std::vector<std::uint64_t> nodes(numObjects_, 0);
        std::vector<std::uint64_t> depth(numObjects_, 0);
        std::vector<Frame> stack;
        auto enter = [&](std::uint64_t index) {
            auto shape = object(index);
            if (!shape) return false;
            if (!shape->container) {
                state[index] = done;
                nodes[index] = 1;
                return true;
            }
            if (stack.size() >= maxDepth) return false;
            state[index] = open;
            stack.push_back(Frame{index, *shape});
            return true;
        };
        if (!enter(top)) return false;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.shape.refCount) {
                std::uint64_t index = frame.object;
                state[index] = done;
                nodes[index] = frame.nodes;
                depth[index] = frame.depth + 1;
                stack.pop_back();
                if (!stack.empty()) {
                    Frame& parent = stack.back();
                    parent.nodes += nodes[index];
                    parent.depth = std::max(parent.depth, depth[index]);
                    if (parent.nodes > budget) return false;
                }
                continue;
            }
            std::uint64_t child = readBE(frame.shape.refsAt + frame.next * refSize_, refSize_);
            bool isKey = frame.shape.dictionary && frame.next < frame.shape.refCount / 2;
            ++frame.next;
            if (child >= numObjects_) return false;
            if (isKey && !validKey(child)) return false;
            if (state[child] == open) return false;  // a cycle
            if (state[child] == unseen) {
                if (!enter(child)) return false;
                if (state[child] == open) continue;  // measured when its frame closes
            }
            Frame& parent = stack.back();
            parent.nodes += nodes[child];
            parent.depth = std::max(parent.depth, depth[child]);
            if (parent.nodes > budget || parent.depth + stack.size() > maxDepth) return false;
        }
        return nodes[top] <= budget;
    }

    ByteView bytes_;
    std::uint64_t offsetIntSize_ = 0;
    std::uint64_t refSize_ = 0;
    std::uint64_t offsetTable_ = 0;
    std::uint64_t numObjects_ = 0;
};

// --- libplist to values --------------------------------------------------------------------------

// Each converter fills `out` and answers whether the node was a value it could take.
bool fromNode(plist_t node, std::size_t depth, PropertyList& out);

bool fromContainer(plist_t node, std::size_t depth, PropertyList& out) {
    if (depth >= PropertyList::maxDepth) return false;
    if (plist_get_node_type(node) == PLIST_ARRAY) {
        PropertyList::Array array;
        std::uint32_t size = plist_array_get_size(node);
        array.reserve(size);
        for (std::uint32_t i = 0; i < size; ++i) {
            plist_t item = plist_array_get_item(node, i);
            if (!item || !fromNode(item, depth + 1, array.emplace_back())) return false;
        }
        out = PropertyList(std::move(array));
        return true;
    }
    PropertyList::Dictionary dictionary;
    std::uint32_t expected = plist_dict_get_size(node);
    std::uint32_t seen = 0;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    std::unique_ptr<void, MallocDeleter> iteratorOwner(iterator);
    while (true) {
        char* rawKey = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &rawKey, &item);
        MallocText key(rawKey);
        if (!item) break;
        ++seen;
        if (!key || !fromNode(item, depth + 1, dictionary[std::string(key.get())])) return false;
    }
    // A key without a value ends the iteration early.
    if (seen != expected) return false;
    out = PropertyList(std::move(dictionary));
    return true;
}

bool fromNode(plist_t node, std::size_t depth, PropertyList& out) {
    switch (plist_get_node_type(node)) {
        case PLIST_DICT:
        case PLIST_ARRAY:
            return fromContainer(node, depth, out);
        case PLIST_STRING: {
            // The length-aware accessor: the copying one asserts (aborts) on a string holding NUL.
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            out = PropertyList(text ? std::string(text, length) : std::string());
            return true;
        }
        case PLIST_UINT: {
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            out = PropertyList(static_cast<std::int64_t>(value));
            return true;
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            out = PropertyList(value);
            return true;
        }
        case PLIST_BOOLEAN: {
            std::uint8_t value = 0;
            plist_get_bool_val(node, &value);
            out = PropertyList(value != 0);
            return true;
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const auto* data = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(node, &length));
            out = PropertyList(data ? Bytes(data, data + length) : Bytes());
            return true;
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0;
            std::int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            // Before the reference date the library keeps the fraction's magnitude beside truncated seconds.
            double fraction = microseconds / 1e6;
            out = PropertyList(Date{seconds < 0 ? seconds - fraction : seconds + fraction});
            return true;
        }
        default:
            return false;  // UID, or a stray key node
    }
}

// --- values to libplist --------------------------------------------------------------------------

[[noreturn]] void unencodable(const std::string& reason) {
    throw PropertyListError(PropertyListError::Kind::unencodable, reason);
}

void checkText(const std::string& text, const char* what) {
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            unencodable(std::string(what) + " holds a control character");
    }
}

PlistPtr toNode(const PropertyList& value, std::size_t depth) {
    switch (value.kind()) {
        case PropertyList::Kind::dictionary: {
            if (depth >= PropertyList::maxDepth) unencodable("nesting too deep");
            PlistPtr node(plist_new_dict());
            for (const auto& [key, item] : *value.dictionary()) {
                checkText(key, "a key");
                PlistPtr child = toNode(item, depth + 1);
                plist_dict_set_item(node.get(), key.c_str(), child.release());
            }
            return node;
        }
        case PropertyList::Kind::array: {
            if (depth >= PropertyList::maxDepth) unencodable("nesting too deep");
            PlistPtr node(plist_new_array());
            for (const auto& item : *value.array())
                plist_array_append_item(node.get(), toNode(item, depth + 1).release());
            return node;
        }
        case PropertyList::Kind::string:
            checkText(*value.string(), "a string");
            return PlistPtr(plist_new_string(value.string()->c_str()));
        case PropertyList::Kind::integer:
            return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(*value.integer())));
        case PropertyList::Kind::real:
            return PlistPtr(plist_new_real(*value.real()));
        case PropertyList::Kind::boolean:
            return PlistPtr(plist_new_bool(*value.boolean() ? 1 : 0));
        case PropertyList::Kind::data: {
            const Bytes& data = *value.data();
            static const char empty = 0;
            const char* begin = data.empty() ? &empty : reinterpret_cast<const char*>(data.data());
            return PlistPtr(plist_new_data(begin, data.size()));
        }
        case PropertyList::Kind::date: {
            double seconds = std::floor(value.date()->timeIntervalSinceReferenceDate);
            if (!(seconds >= std::numeric_limits<std::int32_t>::min() &&
                  seconds <= std::numeric_limits<std::int32_t>::max()))
                unencodable("a date out of range");
            return PlistPtr(plist_new_date(static_cast<std::int32_t>(seconds), 0));
        }
    }
    unencodable("unknown kind");
}

}  // namespace

std::optional<std::int64_t> PropertyList::integer() const {
    if (auto* v = std::get_if<std::int64_t>(&value_)) return *v;
    return std::nullopt;
}

std::optional<double> PropertyList::real() const {
    if (auto* v = std::get_if<double>(&value_)) return *v;
    return std::nullopt;
}

std::optional<bool> PropertyList::boolean() const {
    if (auto* v = std::get_if<bool>(&value_)) return *v;
    return std::nullopt;
}

std::optional<Date> PropertyList::date() const {
    if (auto* v = std::get_if<Date>(&value_)) return *v;
    return std::nullopt;
}

std::optional<double> PropertyList::number() const {
    if (auto* v = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*v);
    return real();
}

std::optional<std::int64_t> PropertyList::integralNumber() const {
    if (auto value = integer()) return value;
    // 2^63 is exact as a double; every integral double in [-2^63, 2^63) converts exactly.
    constexpr double limit = 9223372036854775808.0;
    auto value = real();
    if (value && std::trunc(*value) == *value && *value >= -limit && *value < limit)
        return static_cast<std::int64_t>(*value);
    return std::nullopt;
}

const PropertyList* PropertyList::find(std::string_view key) const {
    auto* members = dictionary();
    if (!members) return nullptr;
    auto found = members->find(key);
    return found == members->end() ? nullptr : &found->second;
}

std::optional<PropertyList> PropertyList::decode(ByteView bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    auto size = static_cast<std::uint32_t>(bytes.size());
    plist_t raw = nullptr;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with(binaryMagic)) {
        if (!BinaryShape(bytes).acceptable(maxDepth)) return std::nullopt;
        plist_from_bin(text.data(), size, &raw);
    } else if (text.starts_with("bplist")) {
        return std::nullopt;  // another binary version
    } else {
        // XML has no NUL, raw or escaped; the library would keep a raw one inside a string.
        if (text.find('\0') != std::string_view::npos) return std::nullopt;
        // The outer plist element and a scalar inside the deepest container add two levels.
        if (!xmlNestingWithin(text, maxDepth + 2)) return std::nullopt;
        std::string terminated(text);  // the library's scanner may look for a terminating NUL
        plist_from_xml(terminated.c_str(), size, &raw);
        // Keychain files hold secrets in their data elements: wipe this copy of the text (the
        // library's own working buffers are freed as they are).
        secureWipe(terminated.data(), terminated.size());
    }
    PlistPtr root(raw);
    PropertyList value;
    if (!root || !fromNode(root.get(), 0, value)) return std::nullopt;
    return value;
}

Bytes PropertyList::encodeXML() const {
    PlistPtr root = toNode(*this, 0);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) unencodable("the writer failed");
    Bytes out(reinterpret_cast<const std::uint8_t*>(xml),
              reinterpret_cast<const std::uint8_t*>(xml) + length);
    secureWipe(xml, length);  // as on reading: the library's copy of the text may carry keychain secrets
    plist_to_xml_free(xml);
    return out;
}

bool operator==(const PropertyList& a, const PropertyList& b) {
    return a.value_ == b.value_;
}

}  // namespace quillcast::platform
