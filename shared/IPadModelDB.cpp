/*
 * Looks up iPad models by identifier and reduces identifiers or full model names to short display
 * names. The rows below are copied once into a hash table, on the first lookup, and find, entry
 * and shortName all read that table. The short name comes from a fixed list first, then from
 * special cases, then from regex rewriting whose result must match a known shape. The table never
 * changes once built, so the references and pointers handed out stay valid while the program runs.
 */
#include "shared/IPadModelDB.hpp"

#include <functional>
#include <unordered_map>

#include "platform/Foundation/Regex.hpp"
#include "platform/Foundation/Text.hpp"

namespace quillcast {

namespace {

using BodyStyle = IPadModelDB::BodyStyle;
using Entry = IPadModelDB::Entry;

// The identifier list and the name are views that own nothing. They stay valid because the rows
// are static and initialized in place from string literals; a Row filled from temporary strings
// would dangle.
struct Row {
    std::initializer_list<std::string_view> identifiers;
    std::string_view name;
    PencilType pencilType;
    BodyStyle bodyStyle;
};

// Every model the Mac names. Models missing here get the fallback entry.
const Row rows[] = {
    {{"iPad11,1", "iPad11,2"},
     "iPad mini (5th generation)",
     PencilType::pencil2,
     BodyStyle::classicHomeButton},
    {{"iPad14,1", "iPad14,2"}, "iPad mini (6th generation)", PencilType::pencil2, BodyStyle::mini},
    {{"iPad16,1", "iPad16,2"}, "iPad mini (A17 Pro)", PencilType::pro, BodyStyle::mini},
    {{"iPad11,3", "iPad11,4"},
     "iPad Air (3rd generation)",
     PencilType::pencil2,
     BodyStyle::classicHomeButton},
    {{"iPad13,1", "iPad13,2"}, "iPad Air (4th generation)", PencilType::pencil2, BodyStyle::modernThin},
    {{"iPad13,16", "iPad13,17"}, "iPad Air (5th generation)", PencilType::pencil2, BodyStyle::modernThin},
    {{"iPad14,8", "iPad14,9"}, "11-inch iPad Air (M2)", PencilType::pro, BodyStyle::modernThin},
    {{"iPad14,10", "iPad14,11"}, "13-inch iPad Air (M2)", PencilType::pro, BodyStyle::modernThin},
    {{"iPad15,3", "iPad15,4"}, "11-inch iPad Air (M3)", PencilType::pro, BodyStyle::modernThin},
    {{"iPad15,5", "iPad15,6"}, "13-inch iPad Air (M3)", PencilType::pro, BodyStyle::modernThin},
    {{"iPad8,1", "iPad8,2"}, "11-inch iPad Pro (1st generation)", PencilType::pencil2, BodyStyle::modernThin},
    {{"iPad8,5", "iPad8,6"},
     "12.9-inch iPad Pro (3rd generation)",
     PencilType::pencil2,
     BodyStyle::modernThin},
    {{"iPad8,9", "iPad8,10"},
     "11-inch iPad Pro (2nd generation)",
     PencilType::pencil2,
     BodyStyle::modernThin},
    {{"iPad8,11", "iPad8,12"},
     "12.9-inch iPad Pro (4th generation)",
     PencilType::pencil2,
     BodyStyle::modernThin},
    {{"iPad13,4", "iPad13,5", "iPad13,6", "iPad13,7"},
     "11-inch iPad Pro (M1)",
     PencilType::pencil2,
     BodyStyle::modernThin},
    {{"iPad13,8", "iPad13,9", "iPad13,10", "iPad13,11"},
     "12.9-inch iPad Pro (M1)",
     PencilType::pencil2,
     BodyStyle::modernThin},
    {{"iPad14,3", "iPad14,4"}, "11-inch iPad Pro (M2)", PencilType::pencil2, BodyStyle::modernThin},
    {{"iPad14,5", "iPad14,6"}, "12.9-inch iPad Pro (M2)", PencilType::pencil2, BodyStyle::modernThin},
    {{"iPad16,3", "iPad16,4"}, "11-inch iPad Pro (M4)", PencilType::pro, BodyStyle::modernThin},
    {{"iPad16,5", "iPad16,6"}, "13-inch iPad Pro (M4)", PencilType::pro, BodyStyle::modernThin},
    {{"iPad13,18", "iPad13,19"}, "iPad (10th generation)", PencilType::pencil2, BodyStyle::modernThin},
    {{"iPad15,7", "iPad15,8"}, "iPad (A16)", PencilType::pencil2, BodyStyle::modernThin},
    {{"iPad16,8", "iPad16,9", "iPad16,10", "iPad16,11", "iPad17,1", "iPad17,2"},
     "iPad",
     PencilType::pro,
     BodyStyle::modernThin},
};

// Identifiers the table lacks that still have a short name of their own.
struct FixedShortName {
    std::initializer_list<std::string_view> identifiers;
    std::string_view shortName;
};
// Since the table has no row for these, entry("iPad8,3") gives the fallback named "iPad" while
// shortName("iPad8,3") gives "iPad Pro 2018".
const FixedShortName fixedShortNames[] = {
    {{"iPad8,3", "iPad8,4", "iPad8,7", "iPad8,8"}, "iPad Pro 2018"},
    {{"iPad7,11", "iPad7,12"}, "iPad 7"},
    {{"iPad11,6", "iPad11,7"}, "iPad 8"},
    {{"iPad12,1", "iPad12,2"}, "iPad 9"},
};

// is_transparent here, together with std::equal_to<> in Table, lets find take a string_view
// without building a std::string. Stored keys are hashed through the same view conversion, so
// equal text gives equal hashes.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using Table = std::unordered_map<std::string, Entry, TextHash, std::equal_to<>>;

const Table& table() {
    // Initialization of a function-local static runs once even when several threads arrive
    // together; later calls only read.
    static const Table built = [] {
        Table t;
        // emplace keeps the entry already present, so if an identifier stood in two rows the
        // earlier row would win.
        for (const Row& row : rows)
            for (auto id : row.identifiers)
                t.emplace(id, Entry{std::string(row.name), row.pencilType, row.bodyStyle});
        return t;
    }();
    return built;
}

std::optional<std::string_view> fixedShortName(std::string_view identifier) {
    for (const auto& fixed : fixedShortNames)
        for (auto id : fixed.identifiers)
            if (id == identifier) return fixed.shortName;
    return std::nullopt;
}

}  // namespace

double IPadModelDB::bezelRatio(BodyStyle style) {
    switch (style) {
        case BodyStyle::classicHomeButton:
            return 0.13;
        case BodyStyle::mini:
            return 0.083;
        case BodyStyle::modernThin:
            return 0.06;
    }
    // Reached only by a value outside the three enumerators; it gives the modernThin figure.
    return 0.06;
}

double IPadModelDB::cornerRadiusRatio(BodyStyle style) {
    switch (style) {
        case BodyStyle::classicHomeButton:
            return 0.025;
        case BodyStyle::mini:
            return 0.18;
        case BodyStyle::modernThin:
            return 0.11;
    }
    return 0.11;
}

// The name alone does not reveal a fallback, because a table row is also called "iPad", with a
// different pencil type. Use find to tell a known model from an unknown one.
const IPadModelDB::Entry& IPadModelDB::fallback() {
    static const Entry entry{"iPad", PencilType::pencil2, BodyStyle::modernThin};
    return entry;
}

const IPadModelDB::Entry* IPadModelDB::find(std::string_view modelIdentifier) {
    const Table& t = table();
    auto it = t.find(modelIdentifier);
    return it == t.end() ? nullptr : &it->second;
}

const IPadModelDB::Entry& IPadModelDB::entry(std::string_view modelIdentifier) {
    const Entry* found = find(modelIdentifier);
    return found ? *found : fallback();
}

std::string IPadModelDB::shortName(std::string_view text) {
    const std::string_view trimmed = platform::Text::trimmingWhitespaceAndNewlines(text);
    if (auto fixed = fixedShortName(trimmed)) return std::string(*fixed);

    const Entry* row = find(trimmed);
    // A full model name given as input is shortened the same way as a table name.
    std::string name(row && row->name != "iPad" ? std::string_view(row->name) : trimmed);

    // The chip pattern needs the closing parenthesis right after the digits, so "(A17 Pro)" would
    // survive it and the name would end as plain "iPad".
    if (name == "iPad mini (A17 Pro)") return "iPad mini 7";
    // These two checks must come before the generation rewrite, which would turn the names into
    // "iPad Pro 1" and "iPad Pro 3" instead of one shared year.
    if (name.starts_with("11-inch iPad Pro (1st") || name.starts_with("12.9-inch iPad Pro (3rd"))
        return "iPad Pro 2018";
    if (name.starts_with("11-inch iPad Pro (2nd") || name.starts_with("12.9-inch iPad Pro (4th"))
        return "iPad Pro 2020";

    // "12.9-inch iPad Pro (M2)" -> "iPad Pro M2", "iPad mini (6th generation)" -> "iPad mini 6".
    static const platform::Regex inchPrefix(R"(^\S+-inch )");
    // " \((\d+)\w+ generation\)", with a lookahead that first checks the shape in one pass: \w+ can only
    // end where its run of word characters ends, so the guard changes no match, but without it a long run
    // of digits that is not followed by " generation)" is retried at every split (quadratic time on a
    // model text from the iPad).
    static const platform::Regex generation(R"( \((?=(?>\w+) generation\))(\d+)\w+ generation\))");
    static const platform::Regex chip(R"( \(([AM]\d+)\))");
    // Short names pass too, so "iPad Pro 2018" or "iPad mini 6" given as input comes back
    // unchanged.
    static const platform::Regex knownShape(R"(iPad( mini| Air| Pro)?( [AM]?\d{1,4})?)");
    // For "11-inch iPad Air (M3)" this leaves "iPad Air (M3)", the generation step finds nothing,
    // and the chip step gives "iPad Air M3".
    name = inchPrefix.replacingAll(name, "");
    name = generation.replacingAll(name, " $1");
    name = chip.replacingAll(name, " $1");
    // The shape test has to come last, as it accepts no parentheses. An unknown identifier such as
    // "iPad99,1" arrives here unaltered, fails on the digits directly after "iPad", and becomes
    // "iPad"; so does empty input.
    return knownShape.matchesWhole(name) ? name : "iPad";
}

// Tests the form only and never consults the table, so "iPad99,9" passes.
bool IPadModelDB::isModelIdentifier(std::string_view text) {
    constexpr std::string_view prefix = "iPad";
    if (!text.starts_with(prefix)) return false;
    const std::string_view rest = text.substr(prefix.size());
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return false;
    const std::string_view major = rest.substr(0, comma), minor = rest.substr(comma + 1);
    // Splitting at the first comma leaves any further one in minor, so "iPad13,4,1" is refused
    // here.
    if (minor.find(',') != std::string_view::npos) return false;
    return platform::Text::allCharactersAreNumbers(major) && platform::Text::allCharactersAreNumbers(minor);
}

}  // namespace quillcast
