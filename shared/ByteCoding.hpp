// The one byte module of the wire protocol. Every record shared with the iPad is read and written here:
//  - fixed-width integers are little-endian (least-significant byte first), assembled by shifts;
//  - floats are their IEEE 754 bit patterns (std::bit_cast), stored as the same-width integer;
//  - raw byte runs are copied as they are, with no length prefix (records that carry a length
//    write it themselves, and readers check it against remaining() before use);
//  - the one big-endian value is a 32-bit number (comparison codes; the USB channel header).
// Plain values; no threads, no state beyond the cursor.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/Foundation/Bytes.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

// Reads from the front of a view, advancing a cursor. Every read checks the bytes left first and gives
// nothing (leaving the cursor where it was) when too few remain; a reader never reads past its view.
class ByteReader {
public:
    explicit ByteReader(ByteView bytes) : bytes_(bytes) {}

    size_t position() const { return position_; }
    size_t remaining() const { return bytes_.size() - position_; }
    bool atEnd() const { return remaining() == 0; }

    std::optional<std::uint8_t> readU8() {
        if (remaining() < 1) return std::nullopt;
        return bytes_[position_++];
    }
    std::optional<std::uint16_t> readU16() { return readLittleEndian<std::uint16_t>(); }
    std::optional<std::uint32_t> readU32() { return readLittleEndian<std::uint32_t>(); }
    std::optional<std::uint64_t> readU64() { return readLittleEndian<std::uint64_t>(); }
    std::optional<float> readF32() {
        auto bits = readU32();
        if (!bits) return std::nullopt;
        return std::bit_cast<float>(*bits);
    }
    std::optional<double> readF64() {
        auto bits = readU64();
        if (!bits) return std::nullopt;
        return std::bit_cast<double>(*bits);
    }
    // Big-endian (most-significant byte first): the comparison-code number and the USB channel
    // header; nothing else on the wire is big-endian.
    std::optional<std::uint32_t> readU32BigEndian();

    // The next `count` bytes as a view into the underlying buffer (no copy).
    std::optional<ByteView> readBytes(size_t count) {
        if (remaining() < count) return std::nullopt;
        ByteView out = bytes_.subspan(position_, count);
        position_ += count;
        return out;
    }
    // Consumes `expected` when the next bytes equal it; otherwise consumes nothing and gives false.
    bool readExpected(ByteView expected);
    bool skip(size_t count) {
        if (remaining() < count) return false;
        position_ += count;
        return true;
    }
    // Everything not yet read, without consuming it.
    ByteView rest() const { return bytes_.subspan(position_); }

private:
    template <class T>
    std::optional<T> readLittleEndian() {
        if (remaining() < sizeof(T)) return std::nullopt;
        T value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes_[position_ + i]) << (8 * i);
        position_ += sizeof(T);
        return value;
    }

    ByteView bytes_;
    size_t position_ = 0;
};

// Writes at a cursor, either into a fixed buffer (std::array of a record's size; writing past its end
// is a caller fault and aborts) or appending to a growable `Bytes`.
class ByteWriter {
public:
    explicit ByteWriter(std::span<std::uint8_t> fixed) : fixed_(fixed) {}
    explicit ByteWriter(Bytes& growable) : growable_(&growable) {}
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    // Bytes written through this writer so far.
    size_t position() const { return position_; }

    void writeU8(std::uint8_t value) { *reserve(1) = value; }
    void writeU16(std::uint16_t value) { writeLittleEndian(value); }
    void writeU32(std::uint32_t value) { writeLittleEndian(value); }
    void writeU64(std::uint64_t value) { writeLittleEndian(value); }
    void writeF32(float value) { writeU32(std::bit_cast<std::uint32_t>(value)); }
    void writeF64(double value) { writeU64(std::bit_cast<std::uint64_t>(value)); }
    void writeU32BigEndian(std::uint32_t value);
    // REQUIRES: `bytes` does not point into the growable buffer being written.
    void writeBytes(ByteView bytes);
    void writeZeros(size_t count);

private:
    template <class T>
    void writeLittleEndian(T value) {
        std::uint8_t* out = reserve(sizeof(T));
        for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    // Room for `count` more bytes at the cursor; advances the cursor past them.
    std::uint8_t* reserve(size_t count) {
        size_t at = position_;
        if (growable_ != nullptr) {
            growable_->resize(growable_->size() + count);
            position_ += count;
            return growable_->data() + growable_->size() - count;
        }
        QC_PRECONDITION(count <= fixed_.size() - at, "ByteWriter: write past the end of a fixed buffer");
        position_ += count;
        return fixed_.data() + at;
    }

    std::span<std::uint8_t> fixed_;
    Bytes* growable_ = nullptr;
    size_t position_ = 0;
};

}  // namespace quillcast
