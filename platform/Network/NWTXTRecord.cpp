#include "platform/Network/NWTXTRecord.hpp"

#include <algorithm>

namespace quillcast::platform {

namespace {

bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

NWTXTRecord::NWTXTRecord(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) set(e.first, e.second);
}

std::optional<std::string_view> NWTXTRecord::get(std::string_view key) const {
    for (const Entry& e : entries_)
        if (sameKey(e.first, key)) return std::string_view(e.second);
    return std::nullopt;
}

void NWTXTRecord::set(std::string_view key, std::string_view value) {
    for (Entry& e : entries_) {
        if (sameKey(e.first, key)) {
            e.second = std::string(value);
            return;
        }
    }
    entries_.emplace_back(std::string(key), std::string(value));
}

void NWTXTRecord::remove(std::string_view key) {
    std::erase_if(entries_, [&](const Entry& e) { return sameKey(e.first, key); });
}

std::optional<Bytes> NWTXTRecord::encode() const {
    Bytes out;
    for (const auto& [key, value] : entries_) {
        if (key.empty() || key.find('=') != std::string::npos) return std::nullopt;
        std::size_t length = key.size() + 1 + value.size();
        if (length > 255) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), key.begin(), key.end());
        out.push_back('=');
        out.insert(out.end(), value.begin(), value.end());
    }
    if (out.empty()) out.push_back(0);
    return out;
}

NWTXTRecord NWTXTRecord::decode(ByteView wire) {
    NWTXTRecord record;
    std::size_t i = 0;
    while (i < wire.size()) {
        std::size_t length = wire[i++];
        if (length > wire.size() - i) break;
        std::string_view item(reinterpret_cast<const char*>(wire.data() + i), length);
        i += length;
        std::size_t eq = item.find('=');
        std::string_view key = item.substr(0, eq);
        if (key.empty() || record.contains(key)) continue;
        std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        record.entries_.emplace_back(std::string(key), std::string(value));
    }
    return record;
}

bool operator==(const NWTXTRecord& a, const NWTXTRecord& b) {
    if (a.entries_.size() != b.entries_.size()) return false;
    for (const auto& [key, value] : a.entries_) {
        auto other = b.get(key);
        if (!other || *other != value) return false;
    }
    return true;
}

}  // namespace quillcast::platform
