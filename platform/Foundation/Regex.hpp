// Regular expressions with ICU's syntax and semantics (the platform's own regex engine): "\d", "\w" and
// "\S" are Unicode-aware, "^" and "$" anchor the whole text. Texts are UTF-8; ill-formed bytes match as
// U+FFFD. A text so long that matching exceeds ICU's backtracking limit (8 MB) counts as not matching,
// never as a fault. A Regex is immutable and may be used from any thread at once; copies share the
// compiled pattern.
#pragma once

#include <cstdint>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillcast::platform {

struct RegexOptions {
    bool caseInsensitive = false;
    // A bound on one match's work, in ICU's time-limit units (on the order of a millisecond each); a
    // match that reaches it counts as no match, so a pattern that backtracks badly on hostile outside
    // text cannot hang its caller. 0 means no bound.
    std::int32_t timeLimit = 2000;
};

class Regex {
public:
    using Options = RegexOptions;

    struct Match {
        std::string text;    // the whole match
        std::size_t offset;  // its first byte in the searched text (ill-formed UTF-8 is searched repaired)
        // groups[i] is capture group i + 1; nothing for a group that took no part in the match.
        std::vector<std::optional<std::string>> groups;
    };

    // REQUIRES: a valid pattern (patterns are program text; an invalid one aborts).
    explicit Regex(std::string_view pattern, Options options = {});
    // Nothing for an invalid pattern.
    static std::optional<Regex> compile(std::string_view pattern, Options options = {});

    std::size_t captureGroupCount() const;

    // True when the whole text matches.
    bool matchesWhole(std::string_view text) const;
    // The leftmost match, or nothing.
    std::optional<Match> firstMatch(std::string_view text) const;
    // The text with every non-overlapping match replaced by the template, in which "$n" stands for capture
    // group n (taking as many digits as still name a group; "$0" is the whole match) and "\" makes the
    // next character literal. REQUIRES: every "$" group reference in the template exists.
    std::string replacingAll(std::string_view text, std::string_view replacement) const;

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace quillcast::platform
