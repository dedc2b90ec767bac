/*
 * Holds the reader and writer members kept out of line. Reads test the bytes left before moving
 * the cursor; writes claim their room through reserve, which moves it.
 */
#include "shared/ByteCoding.hpp"

#include <algorithm>

namespace quillcast {

std::optional<std::uint32_t> ByteReader::readU32BigEndian() {
    if (remaining() < 4) return std::nullopt;
    const std::uint8_t* p = bytes_.data() + position_;
    position_ += 4;
    // The first byte is the most significant: 00 00 01 02 reads as 258.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

bool ByteReader::readExpected(ByteView expected) {
    if (remaining() < expected.size()) return false;
    // std::equal gets no end for the second range, so the size check above is what keeps it inside
    // the view.
    if (!std::equal(expected.begin(), expected.end(), rest().begin())) return false;
    position_ += expected.size();
    return true;
}

void ByteWriter::writeU32BigEndian(std::uint32_t value) {
    std::uint8_t* out = reserve(4);
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

void ByteWriter::writeBytes(ByteView bytes) {
    if (bytes.empty()) return;
    // Growing can reallocate the buffer, which would leave a view into it dangling before the
    // copy.
    std::copy(bytes.begin(), bytes.end(), reserve(bytes.size()));
}

void ByteWriter::writeZeros(size_t count) {
    if (count == 0) return;
    std::fill_n(reserve(count), count, std::uint8_t{0});
}

}  // namespace quillcast
