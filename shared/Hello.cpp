// Hello, 16 bytes, little-endian:
//   offset 0   4  magic "QCST"
//          4   2  version
//          6   1  side
//          7   1  zero (not examined on reading)
//          8   2  ipadW
//         10   2  ipadH
//         12   1  pencil type
//         13   1  flags (all eight bits kept)
//         14   2  zero (not examined on reading)
#include "shared/Hello.hpp"

#include "shared/ByteCoding.hpp"

namespace quillcast {

Hello::Encoded Hello::encode() const {
    Encoded out{};
    ByteWriter w(out);
    w.writeBytes(magic);
    w.writeU16(version);
    w.writeU8(rawValue(side));
    w.writeU8(0);
    w.writeU16(ipadW);
    w.writeU16(ipadH);
    w.writeU8(rawValue(pencilType));
    w.writeU8(flags.rawValue());
    w.writeZeros(2);
    return out;
}

std::optional<Hello> Hello::decode(ByteView bytes) {
    if (bytes.size() < size) return std::nullopt;
    ByteReader r(bytes.first(size));
    if (!r.readExpected(magic)) return std::nullopt;
    Hello hello;
    hello.version = *r.readU16();
    auto side = sideFromRaw(*r.readU8());
    if (!side) return std::nullopt;
    hello.side = *side;
    r.skip(1);
    hello.ipadW = *r.readU16();
    hello.ipadH = *r.readU16();
    auto pencil = pencilTypeFromRaw(*r.readU8());
    if (!pencil) return std::nullopt;
    hello.pencilType = *pencil;
    hello.flags = HelloFlags(*r.readU8());
    return hello;
}

}  // namespace quillcast
