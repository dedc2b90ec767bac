/*
 * Checks reading and writing of property lists: XML in both directions, the binary form for
 * reading only. Small builders assemble binary lists byte by byte and nest arrays to a chosen
 * depth, so that a test can damage one detail or go one level past a limit. Decoding answers bad
 * input with an empty optional, while encodeXML throws a PropertyListError for a value that XML
 * cannot carry. Limits on depth and on shared references keep small hostile inputs from exhausting
 * the stack or running without end.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/Foundation/PropertyList.hpp"
#include "tests/support/Watchdog.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

using Dict = PropertyList::Dictionary;
using Array = PropertyList::Array;

// Serves as the expected output, compared byte for byte, and as the start of a text to be read.
constexpr std::string_view xmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

std::optional<PropertyList> decodeText(std::string_view text) { return PropertyList::decode(viewOf(text)); }

// Builds a binary list from hand-written objects: appends the offset table and the trailer.
Bytes binaryList(const std::vector<Bytes>& objects, std::uint8_t refSize = 1, std::uint64_t top = 0) {
    // The header has 8 bytes, so object 0 starts at offset 8. Objects refer to each other by their
    // position in the list, not by offset.
    Bytes out = bytesOf("bplist00");
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    std::uint64_t table = out.size();
    // Every object starts below the table, so one byte per offset is enough while the table itself
    // starts below 256. For the objects {0xA2, 1, 1} and {0x52, 'h', 'i'} the offsets are 8 and 11
    // and the table is at 14.
    std::uint8_t offsetSize = table < 256 ? 1 : 4;
    // Numbers in a binary list are big-endian, so the highest byte goes out first.
    auto be = [&](std::uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    for (auto offset : offsets) be(offset, offsetSize);
    // The trailer has 32 bytes: 6 unused ones, the two width bytes, then object count, top object
    // and table offset with 8 bytes each.
    out.insert(out.end(), 6, 0);
    out.push_back(offsetSize);
    out.push_back(refSize);
    be(objects.size(), 8);
    be(top, 8);
    be(table, 8);
    return out;
}

// Real and date objects share this layout and differ in the marker only: 0x23 for a real, 0x33 for
// a date, each followed by the 8 bytes of a double.
Bytes realObject(std::uint8_t marker, double value) {
    Bytes out{marker};
    auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return out;
}

// The depth counts arrays; the single true inside the innermost one comes on top.
std::string nested(std::size_t depth) {
    std::string text = "<plist>";
    for (std::size_t i = 0; i < depth; ++i) text += "<array>";
    text += "<true/>";
    for (std::size_t i = 0; i < depth; ++i) text += "</array>";
    return text + "</plist>";
}

TEST(DateTest, ConvertsBetweenReferenceAndUnixTime) {
    // 2001-01-01 is 31 years after 1970 with 8 leap days: (31 * 365 + 8) * 86400 seconds.
    EXPECT_EQ(Date::referenceDateUnixTime, (31.0 * 365 + 8) * 86400);
    EXPECT_EQ(Date::fromTimeIntervalSince1970(978307200.5).timeIntervalSinceReferenceDate, 0.5);
    EXPECT_EQ(Date{-10}.timeIntervalSince1970(), 978307190.0);
}

TEST(PropertyListTest, WritesThePlatformXmlForm) {
    // The output is sorted by key and not in the order given here. Empty containers become
    // self-closing tags, quotes stay as they are in text, and the date loses its fraction.
    PropertyList value(Dict{
        {"flag", true},
        {"off", false},
        {"count", -42},
        {"gamma", 0.5},
        {"name", "a<b & \"c\""},
        {"list", Array{"x", 7}},
        {"empty", Dict{}},
        {"when", Date{10.75}},
    });
    std::string expected = std::string(xmlHeader) +
                           "<dict>\n"
                           "\t<key>count</key>\n\t<integer>-42</integer>\n"
                           "\t<key>empty</key>\n\t<dict/>\n"
                           "\t<key>flag</key>\n\t<true/>\n"
                           "\t<key>gamma</key>\n\t<real>0.5</real>\n"
                           "\t<key>list</key>\n\t<array>\n\t\t<string>x</string>\n\t\t<integer>7</integer>\n\t</array>\n"
                           "\t<key>name</key>\n\t<string>a&lt;b &amp; \"c\"</string>\n"
                           "\t<key>off</key>\n\t<false/>\n"
                           "\t<key>when</key>\n\t<date>2001-01-01T00:00:10Z</date>\n"
                           "</dict>\n"
                           "</plist>\n";
    EXPECT_EQ(stringOf(value.encodeXML()), expected);
}

TEST(PropertyListTest, ReadsXmlOfEveryKind) {
    // The data element spreads its base64 over lines with blanks: "AAEC" gives the bytes 0, 1, 2
    // and "/w==" gives 255. The reference &#x41; is the letter A.
    auto value = decodeText(std::string(xmlHeader) +
                            "<dict><key>s</key><string>caf\xC3\xA9 &#x41;</string>"
                            "<key>i</key><integer>-9223372036854775808</integer>"
                            "<key>r</key><real>2</real><key>nan</key><real>nan</real><key>inf</key><real>-infinity</real>"
                            "<key>t</key><true/><key>d</key><data>\n\tAAEC\n\t/w==\n</data>"
                            "<key>date</key><date>2001-01-02T00:00:01Z</date>"
                            "<key>a</key><array><dict/><array/></array></dict></plist>");
    ASSERT_TRUE(value);
    // find gives a null pointer on anything but a dictionary, so the lookups below depend on this
    // check.
    ASSERT_EQ(value->kind(), PropertyList::Kind::dictionary);
    EXPECT_EQ(*value->find("s")->string(), "caf\xC3\xA9 A");
    EXPECT_EQ(value->find("i")->integer(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(value->find("r")->kind(), PropertyList::Kind::real);  // integral text in <real> stays a real
    EXPECT_EQ(value->find("r")->real(), 2.0);
    EXPECT_TRUE(std::isnan(*value->find("nan")->real()));
    EXPECT_EQ(value->find("inf")->real(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(value->find("t")->boolean(), true);
    EXPECT_EQ(*value->find("d")->data(), (Bytes{0x00, 0x01, 0x02, 0xFF}));
    // One day and one second after the reference date: 86400 + 1.
    EXPECT_EQ(value->find("date")->date(), Date{86401});
    EXPECT_EQ(*value->find("a"), PropertyList(Array{Dict{}, Array{}}));
    EXPECT_EQ(value->find("missing"), nullptr);
}

TEST(PropertyListTest, KindAccessorsAreStrict) {
    PropertyList integer(1), real(1.0), boolean(true), text("1");
    // number is the one accessor that takes both integers and reals; it still refuses booleans and
    // numeric text. Despite the equal numbers, the integer 1 and the real 1.0 are different
    // values.
    EXPECT_EQ(integer.number(), 1.0);
    EXPECT_EQ(real.number(), 1.0);
    EXPECT_FALSE(integer.real());
    EXPECT_FALSE(real.integer());
    EXPECT_FALSE(boolean.number());
    EXPECT_FALSE(boolean.integer());
    EXPECT_FALSE(integer.boolean());
    EXPECT_FALSE(text.number());
    EXPECT_EQ(text.find("x"), nullptr);
    EXPECT_NE(integer, real);
}

TEST(PropertyListTest, ReadsBinaryOfEveryKind) {
    // The high half of a marker byte is the kind, the low half a count or size. 0xD7 is a
    // dictionary with 7 pairs: all key references first, then all value references, so key 1 goes
    // with value 8. Object 9, the array, refers on to 15 and 16, the true and the "x". In 0x13 the
    // 3 means 2^3 = 8 bytes, read as a signed number.
    Bytes list = binaryList({
        {0xD7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},  // dictionary of 7: keys 1..7, values 8..14
        {0x51, 'a'}, {0x51, 'b'}, {0x51, 'c'}, {0x51, 'd'}, {0x51, 'e'}, {0x51, 'f'}, {0x61, 0x00, 'g'},  // UTF-16 key
        {0x10, 0x01},                                           // 1
        {0xA2, 15, 16},                                         // [true, "x"]
        realObject(0x23, 0.5),
        realObject(0x33, -99.5),                                // date, a fraction before the reference date
        {0x42, 0x00, 0xFF},                                     // 2 bytes of data
        {0x61, 0x00, 0xE9},                                     // UTF-16 "é"
        {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, // -2
        {0x09},
        {0x51, 'x'},
    });
    auto value = PropertyList::decode(list);
    ASSERT_TRUE(value);
    PropertyList expected(Dict{
        {"a", 1},
        {"b", Array{true, "x"}},
        {"c", 0.5},
        {"d", Date{-99.5}},
        {"e", Bytes{0x00, 0xFF}},
        {"f", "\xC3\xA9"},
        {"g", -2},
    });
    EXPECT_EQ(*value, expected);
}

TEST(PropertyListTest, SharedBinaryObjectsAreReadAsCopies) {
    // Both array slots refer to one string object, as the platform's writer shares equal scalars.
    auto value = PropertyList::decode(binaryList({{0xA2, 1, 1}, {0x52, 'h', 'i'}}));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, PropertyList(Array{"hi", "hi"}));
}

TEST(PropertyListTest, XmlRoundTripKeepsEveryValue) {
    // Holds values that a careless writer would change. XML parsers turn a literal carriage return
    // into a newline, so it must be written in another form; 0.1 and the smallest double need
    // enough digits; empty strings, data and containers must keep their kind. The dates are whole
    // seconds because XML keeps no fraction.
    const PropertyList cases[] = {
        Dict{},
        Array{},
        "",
        "tab\tnewline\ncr\r end  ",
        "\xF0\x9F\x96\x8A <>&'\"",
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
        0,
        0.1,
        1e300,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::infinity(),
        true,
        Bytes{},
        Bytes{0, 1, 2, 3, 254, 255},
        Date{-1000000},
        Date{757382400},
        Dict{{"", "empty key"}, {"nested", Dict{{"deeper", Array{Array{1.5}}}}}},
    };
    for (const auto& value : cases) {
        auto back = PropertyList::decode(value.encodeXML());
        ASSERT_TRUE(back) << stringOf(value.encodeXML());
        EXPECT_EQ(*back, value) << stringOf(value.encodeXML());
    }
    // Checked apart from the others because NaN never equals itself.
    auto nan = PropertyList::decode(PropertyList(std::nan("")).encodeXML());
    ASSERT_TRUE(nan && nan->real());
    EXPECT_TRUE(std::isnan(*nan->real()));
}

TEST(PropertyListTest, XmlDatesAreWholeSeconds) {
    EXPECT_EQ(PropertyList::decode(PropertyList(Date{10.9}).encodeXML())->date(), Date{10});
    // Fractions round down, not toward zero: -0.5 becomes -1, just as 10.9 becomes 10.
    EXPECT_EQ(PropertyList::decode(PropertyList(Date{-0.5}).encodeXML())->date(), Date{-1});
}

TEST(PropertyListTest, RefusesToWriteWhatXmlCannotCarry) {
    // XML 1.0 has no way to write these control characters, not even as references, and they must
    // be found in keys and nested values too. The NUL string passes its length of 10, or it would
    // end after "nul". 3e9 seconds are about 95 years, so those two dates lie that far on either
    // side of 2001.
    const PropertyList cases[] = {
        "bell\x07",
        std::string("nul\0inside", 10),
        Dict{{"key\x1b", 1}},
        Array{Dict{{"deep", "esc\x1b"}}},
        Date{std::nan("")},
        Date{3e9},
        Date{-3e9},
    };
    for (const auto& value : cases) {
        try {
            value.encodeXML();
            // Reached only when encodeXML returned normally.
            ADD_FAILURE() << "encoded a value of kind " << static_cast<int>(value.kind());
        } catch (const PropertyListError& error) {
            EXPECT_EQ(error.kind(), PropertyListError::Kind::unencodable);
        }
    }
}

TEST(PropertyListTest, NestingIsBoundedBothWays) {
    EXPECT_TRUE(decodeText(nested(PropertyList::maxDepth)));
    EXPECT_FALSE(decodeText(nested(PropertyList::maxDepth + 1)));
    EXPECT_FALSE(decodeText(nested(200000)));  // would overflow the library's recursive free

    // Ends up as maxDepth arrays around one true, the deepest value that can still be written.
    PropertyList deep = true;
    for (std::size_t i = 0; i < PropertyList::maxDepth; ++i) {
        Array wrapper;
        // Moved in with push_back because an initializer list would copy the whole tree at every
        // level.
        wrapper.push_back(std::move(deep));
        deep = PropertyList(std::move(wrapper));
    }
    EXPECT_EQ(PropertyList::decode(deep.encodeXML()), deep);
    // One more array around it crosses the limit, and the writer refuses just as the reader does.
    EXPECT_THROW(PropertyList(Array{deep}).encodeXML(), PropertyListError);

    // Binary: a chain of arrays, each holding the next.
    auto chain = [](std::size_t depth) {
        // Array i holds a reference to array i + 1, and the last one is empty, so depth counts the
        // arrays. References take 2 bytes, high byte first, because one byte would end at object
        // 255.
        std::vector<Bytes> objects;
        for (std::size_t i = 0; i + 1 < depth; ++i)
            objects.push_back({0xA1, static_cast<std::uint8_t>((i + 1) >> 8), static_cast<std::uint8_t>(i + 1)});
        objects.push_back({0xA0});
        return binaryList(objects, 2);
    };
    EXPECT_TRUE(PropertyList::decode(chain(PropertyList::maxDepth)));
    EXPECT_FALSE(PropertyList::decode(chain(PropertyList::maxDepth + 1)));
    EXPECT_FALSE(PropertyList::decode(chain(60000)));
}

TEST(PropertyListTest, CommentsCannotHideNesting) {
    // Close tags inside a comment, CDATA or an attribute must not count as closing.
    for (std::string hidden : {"<!-- </array> -->", "<?pi </array> ?>", "<![CDATA[</array>]]>"}) {
        std::string text = "<plist>";
        // The loop runs to maxDepth inclusive and so opens one array too many. A scan that took
        // each hidden close tag for a real one would be back at depth 0 after every level and
        // never notice.
        for (std::size_t i = 0; i <= PropertyList::maxDepth; ++i) text += "<array>" + hidden;
        text += "<true/>";
        for (std::size_t i = 0; i <= PropertyList::maxDepth; ++i) text += "</array>";
        EXPECT_FALSE(decodeText(text + "</plist>")) << hidden;
    }
    std::string attributes = "<plist>";
    for (std::size_t i = 0; i <= PropertyList::maxDepth; ++i) attributes += "<array x=\"</array>\">";
    EXPECT_FALSE(decodeText(attributes + "</plist>"));
    // The same comment in a shallow list does no harm: it is skipped and the list is read as
    // usual.
    EXPECT_EQ(decodeText("<plist><array><!-- </array> --><true/></array></plist>"), PropertyList(Array{true}));
}

TEST(PropertyListTest, SharedReferencesCannotExplode) {
    // Each level holds the next one twice: 40 levels would expand to 2^40 nodes.
    std::vector<Bytes> objects;
    // Object i refers twice to object i + 1, and object 39 is the true at the bottom. The file
    // stays tiny while the tree it describes doubles with every level.
    for (std::uint8_t i = 0; i < 39; ++i) objects.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
    objects.push_back({0x09});
    // Refused without expanding: a decode that expanded would not end within the watchdog's limit.
    quillcast::testing::runWithWatchdog("decoding 40 levels of shared references",
                                        [&] { EXPECT_FALSE(PropertyList::decode(binaryList(objects))); });
    // A few levels of sharing are fine: 2^4 leaves.
    objects.erase(objects.begin(), objects.begin() + 35);
    // Five objects are left, four arrays and the true. Their references still carry the old
    // numbers from 36 up, so they are rewritten to 1 to 4.
    for (std::uint8_t i = 0; i < 4; ++i) objects[i] = {0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)};
    auto small = PropertyList::decode(binaryList(objects));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->array()->size(), 2u);
}

TEST(PropertyListTest, RefusesMalformedInput) {
    // The list [true, "x"] in 49 bytes: 8 for the header, 6 for the objects, 3 offsets and the
    // trailer. It must decode first, so that the refusals below come from the damage done to it.
    const Bytes valid = binaryList({{0xA2, 1, 2}, {0x09}, {0x51, 'x'}});
    ASSERT_TRUE(PropertyList::decode(valid));
    // Each entry breaks one thing. Uid, null and fill exist in the binary format but have no kind
    // here. A low half of F moves the count into an integer that follows: 0x5F, 0x10, 0xFF claims
    // 255 characters where one is present, and 0x20 is no integer marker at all. The raw NUL text
    // passes its length of 35 so that the NUL does not cut it short.
    std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", {}},
        {"text", bytesOf("hello")},
        {"unclosed xml", bytesOf("<plist><dict><key>a</key><string>x")},
        {"mismatched close", bytesOf("<plist><array></dict></plist>")},
        {"uid", bytesOf("<plist><uid>1</uid></plist>")},
        {"entity declaration", bytesOf("<!DOCTYPE x [<!ENTITY a \"b\">]><plist><string>&a;</string></plist>")},
        {"raw NUL in a string", bytesOf(std::string_view("<plist><string>a\0b</string></plist>", 35))},
        {"NUL reference", bytesOf("<plist><string>a&#0;b</string></plist>")},
        {"other binary version", bytesOf("bplist01")},
        {"self reference", binaryList({{0xA1, 0}})},
        {"reference past the end", binaryList({{0xA1, 5}})},
        {"top object past the end", binaryList({{0x09}}, 1, 3)},
        {"binary uid", binaryList({{0x80, 0x01}})},
        {"binary null", binaryList({{0x00}})},
        {"binary fill", binaryList({{0x0F}})},
        {"date of another size", binaryList({{0x30, 0x00}})},
        {"string longer than the file", binaryList({{0x5F, 0x10, 0xFF, 'a'}})},
        {"count with a bad integer marker", binaryList({{0xAF, 0x20, 0x01, 0x00}})},
        {"key that is data", binaryList({{0xD1, 1, 2}, {0x42, 0x00, 0xFF}, {0x09}})},
        {"key that is an integer", binaryList({{0xD1, 1, 2}, {0x10, 0x05}, {0x09}})},
        {"key with NUL", binaryList({{0xD1, 1, 2}, {0x53, 'a', 0, 'b'}, {0x09}})},
        {"UTF-16 key with NUL", binaryList({{0xD1, 1, 2}, {0x62, 0x00, 'a', 0x00, 0x00}, {0x09}})},
    };
    // Every proper prefix, from 0 to 48 bytes, has lost at least the end of the trailer and must
    // be refused.
    for (std::size_t cut = 0; cut < valid.size(); ++cut)
        cases.push_back({"binary prefix " + std::to_string(cut), Bytes(valid.begin(), valid.begin() + cut)});
    Bytes badWidth = valid;
    // The trailer starts 32 bytes before the end and the width follows its 6 unused bytes, hence
    // 26.
    badWidth[badWidth.size() - 26] = 3;  // offsetIntSize
    cases.push_back({"offset width 3", badWidth});
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(PropertyList::decode(bytes)) << name;
}

}  // namespace
