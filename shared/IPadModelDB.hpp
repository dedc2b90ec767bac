// The iPad models the Mac knows by their model identifier ("iPad13,4"): full marketing name, the Apple
// Pencil model each works with, the body style the settings page draws, and a short name for menus and
// lists. Pure functions over a table built once on first use; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/PencilType.hpp"

namespace quillcast {

class IPadModelDB {
  public:
    // The outline the settings page draws for a tablet.
    enum class BodyStyle { classicHomeButton, mini, modernThin };
    // Bezel width and corner radius, as fractions the page scales by the tablet's size.
    static double bezelRatio(BodyStyle style);
    static double cornerRadiusRatio(BodyStyle style);

    struct Entry {
        std::string name;  // full marketing name
        PencilType pencilType;
        BodyStyle bodyStyle;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    IPadModelDB() = delete;

    // The entry of an identifier exactly as given (case-sensitive, untrimmed); the fallback entry
    // ("iPad", pencil2, modernThin) for any identifier the table lacks.
    static const Entry& entry(std::string_view modelIdentifier);
    // The table's entry, or nothing for an identifier the table lacks.
    static const Entry* find(std::string_view modelIdentifier);
    static const Entry& fallback();

    // A short display name ("iPad Pro M1", "iPad mini 6") for a model identifier or a full model name,
    // trimmed first; "iPad" for anything it cannot shorten to a known shape.
    static std::string shortName(std::string_view text);

    // "iPad" followed by two non-empty runs of numbers separated by one comma ("iPad13,4"); untrimmed.
    static bool isModelIdentifier(std::string_view text);
};

}  // namespace quillcast
