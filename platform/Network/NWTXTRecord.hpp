// A Bonjour TXT record: key/value texts as a service publishes them. Keys compare without regard to
// ASCII case, as DNS-SD requires; insertion order is kept. `decode` reads the DNS wire form from the
// network (RFC 6763 section 6), never throwing, whatever the bytes. A plain value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Foundation/Bytes.hpp"

namespace quillcast::platform {

class NWTXTRecord {
  public:
    using Entry = std::pair<std::string, std::string>;

    NWTXTRecord() = default;
    NWTXTRecord(std::initializer_list<Entry> entries);

    // The value of a key, or none when the key is absent. A key given without "=" has the empty value.
    std::optional<std::string_view> get(std::string_view key) const;
    bool contains(std::string_view key) const { return get(key).has_value(); }
    // Sets or replaces (keeping the first key's position and spelling).
    void set(std::string_view key, std::string_view value);
    void remove(std::string_view key);

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

    // Wire form: each entry as one length byte and "key=value". None when an entry does not fit 255
    // bytes or a key is empty or holds "=". An empty record is the single zero byte.
    std::optional<Bytes> encode() const;
    // Reads the wire form. A string without "=" is a key with the empty value; a string with an empty
    // key is skipped; of repeated keys the first wins. A length that runs past the end ends the record
    // (the entries before it stay). Never fails.
    static NWTXTRecord decode(ByteView wire);

    // Same keys (without regard to case) with the same values, in any order.
    friend bool operator==(const NWTXTRecord& a, const NWTXTRecord& b);

  private:
    std::vector<Entry> entries_;
};

}  // namespace quillcast::platform
