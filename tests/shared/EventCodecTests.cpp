/*
 * Checks EventCodec in both directions: hand-assembled 24-byte records go through decode, and
 * encoded events are compared with hand-written hex. RawRecord's defaults and baseEvent describe
 * the same event, and most cases change a field of one of them to see how the codec reacts. The
 * encoder writes out-of-range values unchecked and the decoder refuses them, so the range rules
 * are tested on the reading side. The 16-bit float conversions are compared with values computed
 * separately in double arithmetic.
 */
#include "shared/EventCodec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "ReaderBounds.hpp"

using namespace quillcast;

namespace {

// A record assembled field by field, little-endian by hand, so that the expected bytes do not come
// from the code under test. Floats are given as bit patterns.
struct RawRecord {
    // The defaults form an accepted pencil move, so a case that changes one field is refused for
    // that field alone. They must stay equal to baseEvent.
    std::uint8_t magic = 0xE1, type = 0, flags = 1, portrait = 0;
    std::uint32_t x = 0x3F000000;      // 0.5
    std::uint32_t y = 0x3E800000;      // 0.25
    std::uint32_t force = 0x3F800000;  // 1.0
    std::uint16_t altitude = 0x3E48;   // 1.5703125
    std::uint16_t azimuth = 0x0000;
    std::uint32_t timestamp = 0x01020304;

    Bytes bytes() const {
        Bytes b = {magic, type, flags, portrait};
        // Writes the low byte first: 0x3F000000 with width 4 becomes 00 00 00 3F, and 0x3E48 with
        // width 2 becomes 48 3E.
        auto put = [&](std::uint32_t v, int width) {
            for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        put(x, 4), put(y, 4), put(force, 4), put(altitude, 2), put(azimuth, 2), put(timestamp, 4);
        return b;
    }
};

// The finger-scroll record the decoder accepts: flags 0, y 0.4 and every other number zero.
RawRecord scroll(std::uint8_t type = 10) {
    // The defaults cannot stay for a scroll: flags 1, force 1 and a nonzero altitude or x are each
    // refused for these types.
    RawRecord r;
    r.type = type, r.flags = 0, r.x = 0, r.y = 0x3ECCCCCD, r.force = 0, r.altitude = 0, r.azimuth = 0;
    return r;
}

// A move with chosen flags and portrait byte. Despite the name it is a finger sample only while
// flag bits 1 and 2 are clear; the cases below also pass 1 and 2 to get samples that are not.
RawRecord fingerMove(std::uint8_t flags, std::uint8_t portrait) {
    RawRecord r;
    r.flags = flags, r.portrait = portrait;
    return r;
}

// Takes the record by value, so the change lands on a copy and the caller's record stays as it
// was.
template <class Change>
RawRecord with(RawRecord r, Change change) {
    change(r);
    return r;
}

// The angles are exactly representable as halves (1.5703125 is 1 + 584/1024, pattern 0x3E48), so a
// decoded record can be compared for equality without a tolerance.
const PencilEvent baseEvent(EventType::move, EventFlags::flag1, 0.5f, 0.25f, 1.0f, 1.5703125f, 0.0f,
                            0x01020304);

TEST(EventCodec, EncodesByteForByte) {
    PencilEvent e = baseEvent;
    // Not representable as a half; both this and 1.5703125 encode to the same two bytes.
    e.altitude = 1.5707964f;  // narrows to 0x3E48
    EXPECT_EQ(hexString(EventCodec::encode(e)),
              "e1" "00" "01" "00" "0000003f" "0000803e" "0000803f" "483e" "0000" "04030201");
    // Ties RawRecord to the literal hex above, so the decoding tests can rely on its bytes.
    EXPECT_EQ(hexString(EventCodec::encode(e)), hexString(RawRecord().bytes()));
}

TEST(EventCodec, DecodeCases) {
    // portrait is the expected fingerPortrait and is looked at just for accepted records.
    struct Case {
        const char* name;
        Bytes bytes;
        bool accepted;
        bool portrait = false;
    };
    auto truncated = RawRecord().bytes();
    truncated.pop_back();
    auto longer = RawRecord().bytes();
    // Six bytes more than a record: decode must read the first 24 and ignore the rest.
    longer.insert(longer.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // Patterns sit on both sides of each limit. For x, 0x3F800000 is 1 and passes while
    // 0x3F800001, the next float, fails; 0x80000000 is -0 and passes while 0x80000001, the
    // negative number closest to zero, fails. The angles of a move must be finite but azimuth has
    // no range, so 0x7BFF (65504) passes and 0x7E00 (NaN) does not.
    const Case cases[] = {
        {"valid", RawRecord().bytes(), true},
        {"23 bytes", truncated, false},
        {"30 bytes", longer, true},
        {"empty", {}, false},
        {"magic 0xE0", with(RawRecord(), [](auto& r) { r.magic = 0xE0; }).bytes(), false},
        {"type 12", with(RawRecord(), [](auto& r) { r.type = 12; }).bytes(), false},
        {"type 255", with(RawRecord(), [](auto& r) { r.type = 255; }).bytes(), false},
        {"type 8", with(RawRecord(), [](auto& r) { r.type = 8; }).bytes(), true},
        {"x 0", with(RawRecord(), [](auto& r) { r.x = 0; }).bytes(), true},
        {"x -0", with(RawRecord(), [](auto& r) { r.x = 0x80000000; }).bytes(), true},
        {"x 1", with(RawRecord(), [](auto& r) { r.x = 0x3F800000; }).bytes(), true},
        {"x 1.0000001", with(RawRecord(), [](auto& r) { r.x = 0x3F800001; }).bytes(), false},
        {"x smallest negative", with(RawRecord(), [](auto& r) { r.x = 0x80000001; }).bytes(), false},
        {"y NaN", with(RawRecord(), [](auto& r) { r.y = 0x7FC00000; }).bytes(), false},
        {"y infinite", with(RawRecord(), [](auto& r) { r.y = 0x7F800000; }).bytes(), false},
        {"force 1.5", with(RawRecord(), [](auto& r) { r.force = 0x3FC00000; }).bytes(), false},
        {"force NaN", with(RawRecord(), [](auto& r) { r.force = 0xFFC00000; }).bytes(), false},
        {"altitude infinite", with(RawRecord(), [](auto& r) { r.altitude = 0x7C00; }).bytes(), false},
        {"altitude -infinite", with(RawRecord(), [](auto& r) { r.altitude = 0xFC00; }).bytes(), false},
        {"azimuth NaN", with(RawRecord(), [](auto& r) { r.azimuth = 0x7E00; }).bytes(), false},
        {"azimuth 65504: no range", with(RawRecord(), [](auto& r) { r.azimuth = 0x7BFF; }).bytes(), true},
        {"azimuth negative", with(RawRecord(), [](auto& r) { r.azimuth = 0xC248; }).bytes(), true},
        {"finger move, portrait 1", fingerMove(0, 1).bytes(), true, true},
        {"pencil move, portrait 1", fingerMove(1, 1).bytes(), true, false},
        {"flag2 move, portrait 1", fingerMove(2, 1).bytes(), true, false},
        {"finger move, portrait 2", fingerMove(0, 2).bytes(), true, false},
        {"finger move, portrait 3", fingerMove(0, 3).bytes(), true, true},
        {"hovering finger, portrait 1", fingerMove(8, 1).bytes(), true, true},
        {"finger tipUp, portrait 0xFF", with(fingerMove(0, 0xFF), [](auto& r) { r.type = 2; }).bytes(), true,
         true},
        {"pencilButton, portrait 1", with(fingerMove(0, 1), [](auto& r) { r.type = 3; }).bytes(), true,
         false},
        {"fingerScroll", scroll().bytes(), true},
        {"fingerScrollBegin", scroll(9).bytes(), true},
        {"fingerScrollEnd", scroll(11).bytes(), true},
        {"fingerScroll force 0.1", with(scroll(), [](auto& r) { r.force = 0x3DCCCCCD; }).bytes(), false},
        {"fingerScroll flags 8", with(scroll(), [](auto& r) { r.flags = 8; }).bytes(), false},
        {"fingerScroll flags 1", with(scroll(), [](auto& r) { r.flags = 1; }).bytes(), false},
        {"fingerScroll x 0.2", with(scroll(), [](auto& r) { r.x = 0x3E4CCCCD; }).bytes(), false},
        {"fingerScroll altitude 1", with(scroll(), [](auto& r) { r.altitude = 0x3C00; }).bytes(), false},
        {"fingerScroll azimuth smallest", with(scroll(), [](auto& r) { r.azimuth = 0x0001; }).bytes(), false},
        {"fingerScroll negative zeros", with(scroll(), [](auto& r) {
             // Negative zero equals zero, so the rule that a scroll's unused numbers are zero
             // holds by value and not by bit pattern. The smallest azimuth above, 0x0001, shows
             // that there is no tolerance either.
             r.x = 0x80000000, r.force = 0x80000000, r.altitude = 0x8000, r.azimuth = 0x8000;
         }).bytes(), true},
        {"fingerScroll y 1.5", with(scroll(), [](auto& r) { r.y = 0x3FC00000; }).bytes(), false},
        {"fingerScroll portrait 1", with(scroll(), [](auto& r) { r.portrait = 1; }).bytes(), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = EventCodec::decode(c.bytes);
        // Ends the whole test at the first case that disagrees, so the cases after it are not run.
        ASSERT_EQ(decoded.has_value(), c.accepted);
        if (decoded) {
            // Bit 0 of the portrait byte decides: 2 gives false, 3 and 0xFF give true. Pencil
            // samples, buttons and scrolls may carry the byte set, but it is dropped rather than
            // refused.
            EXPECT_EQ(decoded->fingerPortrait, c.portrait);
        }
    }
}

TEST(EventCodec, DecodesEveryField) {
    auto decoded = EventCodec::decode(RawRecord().bytes());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, baseEvent);
    EXPECT_EQ(decoded->altitude, 1.5703125f);

    auto end = EventCodec::decode(scroll(11).bytes());
    ASSERT_TRUE(end);
    EXPECT_EQ(end->type, EventType::fingerScrollEnd);
    // Exact equality holds because y travels as a full 32-bit float: 0x3ECCCCCD is the pattern of
    // 0.4f.
    EXPECT_EQ(end->y, 0.4f);
}

TEST(EventCodec, ReadsASliceFromItsFirstByte) {
    // The prefix looks like the start of a record, magic byte and type 0, so reading from the
    // buffer's start instead of the view's would not fail on the magic byte.
    Bytes buffer = {0xE1, 0x00};
    auto record = RawRecord().bytes();
    buffer.insert(buffer.end(), record.begin(), record.end());
    EXPECT_EQ(EventCodec::decode(ByteView(buffer).subspan(2)), baseEvent);
    // The 24th byte exists in the buffer but lies outside the view, so the record counts as short.
    EXPECT_EQ(EventCodec::decode(ByteView(buffer).subspan(2, 23)), std::nullopt);
    // Starts one byte early, where the magic byte should be but 00 stands.
    EXPECT_EQ(EventCodec::decode(ByteView(buffer).subspan(1, 24)), std::nullopt);
}

TEST(EventCodec, PortraitByteOnlyForFingerSamplesThatAreNotScrolls) {
    struct Case {
        EventType type;
        std::uint8_t flags;
        std::uint8_t expected;
    };
    // Finger samples may have other flag bits set, as 8 and 0x80 show; bit 1 or 2 rules them out.
    // Buttons, double taps and scrolls have flags 0 here and still write 0, so the type counts as
    // well.
    const Case cases[] = {
        {EventType::move, 0, 1},         {EventType::hoverExit, 8, 1},    {EventType::cancel, 0x80, 1},
        {EventType::move, 1, 0},         {EventType::move, 2, 0},         {EventType::pencilButton, 0, 0},
        {EventType::pencilDoubleTap, 0, 0}, {EventType::fingerScroll, 0, 0},
        {EventType::fingerScrollBegin, 0, 0},
    };
    for (const auto& c : cases) {
        PencilEvent e(c.type, EventFlags(c.flags), 0, 0, 0, 0, 0, 0);
        // Asks for portrait in each case, so a 0 in byte 3 shows that the encoder itself left it
        // out.
        e.fingerPortrait = true;
        EXPECT_EQ(EventCodec::encode(e)[3], c.expected) << "type " << int(rawValue(c.type));
        e.fingerPortrait = false;
        EXPECT_EQ(EventCodec::encode(e)[3], 0);
    }
}

TEST(EventCodec, EncodesWithoutCheckingAndTheReaderRefuses) {
    PencilEvent e = baseEvent;
    e.x = 2.0f;
    auto outOfRange = EventCodec::encode(e);
    // x starts at offset 4, after the four single bytes; 2.0f is 0x40000000, low byte first.
    EXPECT_EQ(hexString(ByteView(outOfRange).subspan(4, 4)), "00000040");
    EXPECT_EQ(EventCodec::decode(outOfRange), std::nullopt);

    e = baseEvent;
    // Halves near the top are 32 apart, so the midpoint between 65504 and the next step, 65536, is
    // 65520. 65519 lies below it and narrows to 65504.
    e.azimuth = 65519.0f;
    auto largest = EventCodec::encode(e);
    EXPECT_EQ(hexString(ByteView(largest).subspan(18, 2)), "ff7b");
    ASSERT_TRUE(EventCodec::decode(largest));
    EXPECT_EQ(EventCodec::decode(largest)->azimuth, 65504.0f);

    // Exactly on the midpoint, the tie goes to infinity. A finite angle can therefore be encoded
    // into a record that decode refuses.
    e.azimuth = 65520.0f;
    auto infinite = EventCodec::encode(e);
    EXPECT_EQ(hexString(ByteView(infinite).subspan(18, 2)), "007c");
    EXPECT_EQ(EventCodec::decode(infinite), std::nullopt);
}

TEST(EventCodec, EncodeIntoASliceOfAFrame) {
    // Room for two records: the event goes into the second half, and the first byte must still be
    // zero afterwards.
    std::array<std::uint8_t, 2 * EventCodec::size> frame{};
    EventCodec::encode(baseEvent, std::span(frame).subspan<EventCodec::size, EventCodec::size>());
    EXPECT_EQ(EventCodec::decode(ByteView(frame).subspan(EventCodec::size)), baseEvent);
    EXPECT_EQ(frame[0], 0);
}

TEST(EventCodec, DecodeOfEncodeIsIdentityForRepresentableEvents) {
    // v, 1 - v and v fill x, y and force, so all three stay within 0 to 1. These travel as full
    // floats and may take any such value, while the angles have to be exact halves or the round
    // trip would change them; 5.9604645e-8 is 2^-24, the smallest one.
    const float units[] = {0.0f, 1e-30f, 0.1f, 0.5f, 0.99999994f, 1.0f};
    const float angles[] = {0.0f, -0.0f, 1.5703125f, -3.140625f, 6.28125f, 5.9604645e-8f};
    // Wraps to 0 after 16 events, so timestamps at both ends of the 32-bit range make the round
    // trip.
    std::uint32_t t = 0xFFFFFFF0;
    // Stops at 8 because types 9 to 11 are scrolls, which would be refused with these nonzero
    // values.
    for (int type = 0; type <= 8; ++type)
        for (float v : units)
            for (float angle : angles) {
                // Varies the flag bits with the type and wraps past 255: type 7 gives 259, stored
                // as 3.
                const EventFlags flags(static_cast<std::uint8_t>(type * 37));
                PencilEvent e(static_cast<EventType>(type), flags, v, 1.0f - v, v, angle, -angle, t++);
                // Set just where the format carries it; on other samples it would come back false
                // and break the equality.
                e.fingerPortrait = e.isFingerSample();
                EXPECT_EQ(EventCodec::decode(EventCodec::encode(e)), e);
            }
}

TEST(EventCodec, NeverReadsPastItsView) {
    quillcast::testing::readEveryLength(RawRecord().bytes(), [](ByteView v) {
        auto e = EventCodec::decode(v);
        if (v.size() < EventCodec::size) {
            EXPECT_FALSE(e);
        }
    });
    // The result is ignored here: the call exercises the reads made for a scroll record, whose
    // numbers are checked differently from a move's.
    quillcast::testing::readEveryLength(scroll().bytes(), [](ByteView v) { EventCodec::decode(v); });
}

// --- Half precision -------------------------------------------------------------------------------

bool isHalfNaN(std::uint16_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x03FF) != 0; }

// The value of a half pattern from its definition, in double arithmetic.
double halfValue(std::uint16_t h) {
    // Five exponent bits above ten fraction bits. 0x3E48 gives exponent 15 and fraction 584, so
    // the value is 1608 * 2^-10 = 1.5703125.
    const int exponent = (h >> 10) & 0x1F;
    const int fraction = h & 0x3FF;
    const double sign = (h & 0x8000) ? -1.0 : 1.0;
    // NaN patterns also end up here as infinity, so callers have to sort them out first.
    if (exponent == 31) return sign * std::numeric_limits<double>::infinity();
    // Exponent 0 has no implied leading bit: 0x0001 is 2^-24. Multiplying by the sign keeps -0 for
    // 0x8000.
    if (exponent == 0) return sign * std::ldexp(fraction, -24);
    // The implied bit is the 1024; the 25 is the exponent bias 15 plus the ten fraction bits.
    return sign * std::ldexp(1024 + fraction, exponent - 25);
}

// The nearest half value of a finite float, ties to even, by scaling to the half grid and rounding in
// double (nearbyint rounds half to even in the default mode).
double nearestHalfValue(float f) {
    const double a = std::fabs(static_cast<double>(f));
    // From this midpoint on the nearest step would be 65536, which no finite half can hold.
    if (a >= 65520.0) return std::copysign(std::numeric_limits<double>::infinity(), f);
    int e = 0;
    std::frexp(a, &e);  // a = m * 2^e, 0.5 <= m < 1: the half ulp in this binade is 2^(e - 11)
    // The spacing never drops below 2^-24, the fixed step of the subnormal halves. For 1 + 2^-11,
    // e is 1 and the step 2^-10; the quotient 1024.5 rounds to the even 1024, giving 1.
    const double ulp = std::ldexp(1.0, std::max(e - 11, -24));
    // Dividing by a power of two is exact here, so the single rounding is the one in nearbyint.
    // copysign keeps the sign of results that round to zero.
    return std::copysign(std::nearbyint(a / ulp) * ulp, f);
}

TEST(HalfFloat, EveryHalfWidensExactlyAndNarrowsBackToItself) {
    // The counter is wider than a half: a 16-bit one would wrap to 0 after 0xFFFF and never end
    // the loop.
    for (std::uint32_t i = 0; i <= 0xFFFF; ++i) {
        const auto h = static_cast<std::uint16_t>(i);
        const float wide = EventCodec::floatFromHalf(h);
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(wide);
        if (isHalfNaN(h)) {
            // The payload moves up by 13 places; narrowing keeps it and sets the quiet bit.
            const std::uint32_t sign = std::uint32_t{h & 0x8000u} << 16;
            // Compares bits because a NaN is unequal even to itself. For example 0x7D00 widens to
            // 0x7FA00000 and narrows back to 0x7F00, with the quiet bit added.
            ASSERT_EQ(bits, sign | 0x7F800000u | (std::uint32_t{h & 0x3FFu} << 13))
                << std::hex << h;
            ASSERT_EQ(EventCodec::halfFromFloat(wide), h | 0x0200) << std::hex << h;
        } else {
            ASSERT_EQ(static_cast<double>(wide), halfValue(h)) << std::hex << h;
            // The equality above treats -0 and 0 as the same, so the sign is checked separately.
            ASSERT_EQ(std::signbit(wide), (h & 0x8000) != 0) << std::hex << h;
            ASSERT_EQ(EventCodec::halfFromFloat(wide), h) << std::hex << h;
        }
    }
}

TEST(HalfFloat, NarrowingCases) {
    struct Case {
        std::uint32_t single;
        std::uint16_t half;
        const char* what;
    };
    // Narrowing a normal number drops 13 fraction bits, so 0x1000 in the low bits is the tie:
    // 0x3F801000 goes down to the even 0x3C00, 0x3F803000 up to the even 0x3C02. Singles are given
    // as patterns because neighbours of a tie are hard to write as decimals.
    const Case cases[] = {
        {0x00000000, 0x0000, "zero"},
        {0x80000000, 0x8000, "negative zero"},
        {0x3F800000, 0x3C00, "one"},
        {0x3F801000, 0x3C00, "1 + 2^-11: tie, to even (down)"},
        {0x3F801001, 0x3C01, "just above the tie"},
        {0x3F800FFF, 0x3C00, "just below the tie"},
        {0x3F803000, 0x3C02, "1 + 3 * 2^-11: tie, to even (up)"},
        {0x3FFFF000, 0x4000, "fraction overflow raises the exponent"},
        {0x3FC90FDB, 0x3E48, "pi / 2"},
        {0x477FE000, 0x7BFF, "65504, the largest half"},
        {0x477FEF00, 0x7BFF, "65519"},
        {0x477FF000, 0x7C00, "65520: tie to even is infinity"},
        {0x47800000, 0x7C00, "65536"},
        {0xC77FF000, 0xFC00, "-65520"},
        {0x7F7FFFFF, 0x7C00, "largest float"},
        {0x7F800000, 0x7C00, "infinity"},
        {0xFF800000, 0xFC00, "-infinity"},
        {0x38800000, 0x0400, "2^-14, the smallest normal half"},
        {0x387FE000, 0x0400, "2^-14 - 2^-25: tie between 0x3FF and 0x400, to even"},
        {0x387FC000, 0x03FF, "largest subnormal half"},
        {0x33800000, 0x0001, "2^-24, the smallest subnormal"},
        {0x33C00000, 0x0002, "1.5 * 2^-24: tie, to even (up)"},
        {0x34200000, 0x0002, "2.5 * 2^-24: tie, to even (down)"},
        {0x33000000, 0x0000, "2^-25: tie, to even zero"},
        {0x33000001, 0x0001, "just above 2^-25"},
        {0xB3000001, 0x8001, "just below -2^-25"},
        {0x32FFFFFF, 0x0000, "just below 2^-25"},
        {0x00000001, 0x0000, "smallest float subnormal"},
        {0x80000001, 0x8000, "negative smallest float subnormal"},
        {0x7FC00000, 0x7E00, "quiet NaN"},
        {0xFFC00000, 0xFE00, "negative quiet NaN"},
        {0x7F800001, 0x7E00, "signalling NaN, payload below the kept bits"},
        {0x7FA00000, 0x7F00, "signalling NaN, payload kept and quieted"},
        {0xFFFFFFFF, 0xFFFF, "all ones"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EventCodec::halfFromFloat(std::bit_cast<float>(c.single)), c.half) << c.what;
}

// Compared with the nearest half by a second path, over a sweep of all float magnitudes and the
// patterns around every rounding point.
TEST(HalfFloat, NarrowingMatchesNearestRepresentable) {
    // An ASSERT in this lambda leaves the lambda alone, so the sweeps go on after a mismatch and
    // report further ones.
    auto check = [](std::uint32_t bits) {
        const float f = std::bit_cast<float>(bits);
        // Infinities and NaNs are left to the table above, since halfValue does not tell them
        // apart.
        if (!std::isfinite(f)) return;
        const double got = halfValue(EventCodec::halfFromFloat(f));
        const double want = nearestHalfValue(f);
        ASSERT_EQ(got, want) << std::hex << bits;
        ASSERT_EQ(std::signbit(got), std::signbit(want)) << std::hex << bits;
    };
    // The step is odd, so successive samples run through different low bits instead of meeting the
    // same rounding position each time.
    for (std::uint64_t bits = 0; bits < 0x80000000u; bits += 2053) {
        check(static_cast<std::uint32_t>(bits));
        check(static_cast<std::uint32_t>(bits) | 0x80000000u);
    }
    // The exponents run from 2^-29, which rounds to zero, to 2^17, which is beyond the largest
    // half. For normal results top holds the ten kept bits, and low lies on, next to or away from
    // the tie at 0x1000.
    for (std::uint32_t exponent = 98; exponent <= 144; ++exponent)
        for (std::uint32_t top = 0; top < 1024; ++top)
            for (std::uint32_t low : {0x0u, 0x1u, 0xFFFu, 0x1000u, 0x1001u, 0x1FFFu})
                check((exponent << 23) | (top << 13) | low);
    // Subnormal results round at higher bits: the tie points 2^(shift - 1) for every shift.
    for (std::uint32_t exponent = 102; exponent <= 112; ++exponent) {
        const std::uint32_t shift = 126 - exponent;
        for (std::uint32_t kept = 0; kept < (0x800000u >> shift); kept += 7)
            for (int delta : {-1, 0, 1}) {
                const std::uint32_t significand =
                    ((kept << shift) | (1u << (shift - 1))) + static_cast<std::uint32_t>(delta);
                if (significand < 0x800000u || significand > 0xFFFFFFu) continue;
                check((exponent << 23) | (significand & 0x7FFFFFu));
            }
    }
}

}  // namespace
