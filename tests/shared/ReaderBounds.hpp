// Feeds a reader every input length from 0 to 64, each in a heap block of exactly that size, so that
// AddressSanitizer reports any read past the view. The bytes repeat `pattern` (typically a valid
// record, so the reader gets past its magic), then are varied at random.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "platform/Foundation/Bytes.hpp"

namespace quillcast::testing {

template <class Read>
void readEveryLength(ByteView pattern, Read&& read) {
    std::mt19937 random(12345);
    for (size_t length = 0; length <= 64; ++length) {
        for (int round = 0; round < 8; ++round) {
            auto block = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[length]);
            for (size_t i = 0; i < length; ++i)
                block[i] = pattern.empty() ? 0 : pattern[i % pattern.size()];
            if (round > 0 && length > 0)  // keep the pattern's first bytes on odd rounds
                for (size_t i = (round % 2) ? 4 : 0; i < length; ++i)
                    if (random() % 3 == 0) block[i] = static_cast<std::uint8_t>(random());
            read(ByteView(block.get(), length));
        }
    }
}

}  // namespace quillcast::testing
