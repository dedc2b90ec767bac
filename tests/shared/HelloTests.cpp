#include "shared/Hello.hpp"

#include <gtest/gtest.h>

#include "ReaderBounds.hpp"
#include "tests/support/Hex.hpp"

using namespace quillcast;

namespace {

using quillcast::testing::hex;

// "QCST", version 2, side iPad, 0, width 1194 (0x04AA), height 834 (0x0342), pencil pro, flags 0x18, 0 0.
constexpr std::string_view ipadHello = "51435354" "0200" "00" "00" "aa04" "4203" "03" "18" "0000";

TEST(Hello, EncodesByteForByte) {
    Hello mac{.version = Hello::protocolVersion,
              .side = Side::mac,
              .ipadW = 0,
              .ipadH = 0,
              .pencilType = PencilType::pencil2,
              .flags = {HelloFlags::flag1, HelloFlags::flag2, HelloFlags::flag4}};
    EXPECT_EQ(hexString(mac.encode()), "51435354" "0200" "01" "00" "0000" "0000" "02" "07" "0000");

    Hello ipad{.version = 2, .side = Side::iPad, .ipadW = 1194, .ipadH = 834, .pencilType = PencilType::pro,
               .flags = HelloFlags::flag8 | HelloFlags::flag16};
    EXPECT_EQ(hexString(ipad.encode()), ipadHello);
    EXPECT_EQ(Hello::decode(hex(ipadHello)), ipad);
}

struct DecodeCase {
    const char* name;
    std::string hex;
    std::optional<Hello> expected;
};

TEST(Hello, DecodeCases) {
    const Hello base{.version = 2,
                     .side = Side::iPad,
                     .ipadW = 1194,
                     .ipadH = 834,
                     .pencilType = PencilType::pro,
                     .flags = HelloFlags(0x18)};
    auto with = [&](auto change) {
        Hello h = base;
        change(h);
        return std::optional<Hello>(h);
    };
    const std::string valid(ipadHello);
    const DecodeCase cases[] = {
        {"valid", valid, base},
        {"15 bytes", valid.substr(0, 30), std::nullopt},
        {"empty", "", std::nullopt},
        {"4 trailing bytes ignored", valid + "deadbeef", base},
        {"bad magic", "51435355" + valid.substr(8), std::nullopt},
        {"lower-case magic", "71637374" + valid.substr(8), std::nullopt},
        {"side 3", valid.substr(0, 12) + "03" + valid.substr(14), std::nullopt},
        {"side windows", valid.substr(0, 12) + "02" + valid.substr(14),
         with([](Hello& h) { h.side = Side::windows; })},
        {"pencil 0", valid.substr(0, 24) + "00" + valid.substr(26), std::nullopt},
        {"pencil 5", valid.substr(0, 24) + "05" + valid.substr(26), std::nullopt},
        {"pencil usbc", valid.substr(0, 24) + "04" + valid.substr(26),
         with([](Hello& h) { h.pencilType = PencilType::usbc; })},
        {"flags 0xff", valid.substr(0, 26) + "ff" + valid.substr(28),
         with([](Hello& h) { h.flags = HelloFlags(0xFF); })},
        {"reserved bytes set", "51435354" "0200" "00" "7f" "aa04" "4203" "03" "18" "abcd", base},
        {"version 7", "51435354" "0700" + valid.substr(12), with([](Hello& h) { h.version = 7; })},
        {"version 0x0102", "51435354" "0201" + valid.substr(12), with([](Hello& h) { h.version = 0x0102; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hello::decode(hex(c.hex)), c.expected);
    }
}

TEST(Hello, ReservedBytesAndUnnamedFlagsAfterDecodeEncode) {
    auto decoded = Hello::decode(hex("51435354" "0200" "00" "7f" "aa04" "4203" "03" "ff" "abcd"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(hexString(decoded->encode()), "51435354" "0200" "00" "00" "aa04" "4203" "03" "ff" "0000");
}

TEST(Hello, ReadsASliceFromItsFirstByte) {
    Bytes buffer = hex("5143535402");  // a decoy magic before the slice
    Bytes hello = hex(ipadHello);
    buffer.insert(buffer.end(), hello.begin(), hello.end());
    buffer.push_back(0xEE);
    auto decoded = Hello::decode(ByteView(buffer).subspan(5, 16));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->ipadW, 1194);
    EXPECT_EQ(Hello::decode(ByteView(buffer).subspan(5, 15)), std::nullopt);
    EXPECT_EQ(Hello::decode(ByteView(buffer).subspan(4, 17)), std::nullopt);
}

TEST(Hello, EncodeThenDecodeGivesAnEqualHelloForEveryValidSideAndPencil) {
    for (auto side : {Side::iPad, Side::mac, Side::windows})
        for (auto pencil : {PencilType::pencil1, PencilType::pencil2, PencilType::pro, PencilType::usbc})
            for (int flags : {0x00, 0x15, 0xE0, 0xFF}) {
                Hello h{.version = 0xFFFE,
                        .side = side,
                        .ipadW = 0x8001,
                        .ipadH = 0x7FFF,
                        .pencilType = pencil,
                        .flags = HelloFlags(static_cast<std::uint8_t>(flags))};
                EXPECT_EQ(Hello::decode(h.encode()), h);
            }
}

TEST(Hello, NeverReadsPastItsView) {
    quillcast::testing::readEveryLength(hex(ipadHello), [](ByteView v) {
        auto h = Hello::decode(v);
        if (v.size() < Hello::size) {
            EXPECT_FALSE(h);
        }
    });
}

}  // namespace
