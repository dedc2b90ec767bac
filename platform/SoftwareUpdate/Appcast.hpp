// The update feed: an RSS document listing releases, read defensively. The parser sees only bytes whose
// signature has already been checked (UpdateSignatures), but is written for hostile input all the same:
// size and count limits first, every field checked, a typed error for anything else. Thread-safe.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/Foundation/Bytes.hpp"
#include "platform/SoftwareUpdate/AppcastItem.hpp"

namespace quillcast::platform {

struct Appcast {
    static constexpr std::size_t maxFeedBytes = 1 << 20;
    static constexpr std::size_t maxItems = 64;
    static constexpr std::size_t maxFieldBytes = 1024;

    std::vector<AppcastItem> items;

    // Throws SoftwareUpdateError feedMalformed for a feed larger than maxFeedBytes, text that is not
    // well-formed XML, a document that is not <rss><channel>, more than maxItems items, or an item with
    // a missing, empty, oversized or non-numeric required field. Items keep the feed's order.
    static Appcast parse(ByteView xml);
};

}  // namespace quillcast::platform
