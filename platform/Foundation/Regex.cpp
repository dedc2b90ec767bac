#include "platform/Foundation/Regex.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <climits>

#include "platform/Foundation/Text.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::int32_t timeLimit = 0;
};

namespace {

// A matcher over UTF-8 text: ICU reads the bytes in place and reports native (byte) offsets. ICU's
// UTF-8 text access loses track of its indexes on ill-formed bytes (a replace then fails with an index
// error), so such text is first repaired, each bad sequence becoming U+FFFD, and matched in that form.
class Matcher {
public:
    Matcher(const icu::RegexPattern& pattern, std::int32_t timeLimit, std::string_view text) {
        if (!Text::isValidUTF8(text)) {
            repaired_ = Text::replacingInvalidUTF8(text);
            text = repaired_;
        }
        searched_ = text;
        QC_PRECONDITION(text.size() <= static_cast<std::size_t>(INT32_MAX), "text longer than 2 GiB");
        UErrorCode status = U_ZERO_ERROR;
        text_ = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
        QC_PRECONDITION(U_SUCCESS(status), "ICU cannot open UTF-8 text");
        matcher_.reset(pattern.matcher(status));
        QC_PRECONDITION(U_SUCCESS(status) && matcher_, "ICU cannot create a regex matcher");
        matcher_->reset(text_);
        if (timeLimit > 0) {
            matcher_->setTimeLimit(timeLimit, status);
            QC_PRECONDITION(U_SUCCESS(status), "ICU refuses the regex time limit");
        }
    }
    ~Matcher() {
        matcher_.reset();
        utext_close(text_);
    }
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    icu::RegexMatcher& operator*() { return *matcher_; }
    icu::RegexMatcher* operator->() { return matcher_.get(); }
    // The text the offsets refer to: the input, or its repaired form.
    std::string_view searched() const { return searched_; }

private:
    std::string repaired_;
    std::string_view searched_;
    UText* text_ = nullptr;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

// Failures that a long or hostile text can cause while matching (the backtracking stack is capped at
// ICU's default 8 MB); they count as "no match" rather than as a fault.
bool isMatchingLimit(UErrorCode status) {
    return status == U_REGEX_STACK_OVERFLOW || status == U_REGEX_TIME_OUT || status == U_MEMORY_ALLOCATION_ERROR;
}

// True for success; false for a matching limit; aborts on anything else (a fault in our use of ICU).
bool succeeded(UErrorCode status, const char* what) {
    if (isMatchingLimit(status)) return false;
    QC_PRECONDITION(U_SUCCESS(status), what);
    return true;
}

}  // namespace

std::optional<Regex> Regex::compile(std::string_view pattern, Options options) {
    if (pattern.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size())));
    std::uint32_t flags = options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern.reset(icu::RegexPattern::compile(source, flags, parseError, status));
    compiled->timeLimit = options.timeLimit;
    if (U_FAILURE(status) || !compiled->pattern) return std::nullopt;
    return Regex(std::move(compiled));
}

Regex::Regex(std::string_view pattern, Options options) {
    auto made = compile(pattern, options);
    QC_PRECONDITION(made.has_value(), "invalid regular expression");
    compiled_ = std::move(made->compiled_);
}

std::size_t Regex::captureGroupCount() const {
    Matcher matcher(*compiled_->pattern, compiled_->timeLimit, "");
    return static_cast<std::size_t>(matcher->groupCount());
}

bool Regex::matchesWhole(std::string_view text) const {
    Matcher matcher(*compiled_->pattern, compiled_->timeLimit, text);
    UErrorCode status = U_ZERO_ERROR;
    bool matched = matcher->matches(status);
    return succeeded(status, "ICU regex match failed") && matched;
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const {
    Matcher matcher(*compiled_->pattern, compiled_->timeLimit, text);
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher->find(status) || !succeeded(status, "ICU regex search failed")) return std::nullopt;
    auto span = [&](std::int32_t group) -> std::optional<std::pair<std::size_t, std::size_t>> {
        std::int64_t start = matcher->start64(group, status);
        std::int64_t end = matcher->end64(group, status);
        QC_PRECONDITION(U_SUCCESS(status), "ICU regex group failed");
        if (start < 0) return std::nullopt;
        return std::pair{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
    };
    auto whole = span(0);
    const std::string_view searched = matcher.searched();
    Match match{std::string(searched.substr(whole->first, whole->second - whole->first)), whole->first, {}};
    for (std::int32_t group = 1; group <= matcher->groupCount(); ++group) {
        auto range = span(group);
        match.groups.push_back(
            range ? std::optional(std::string(searched.substr(range->first, range->second - range->first)))
                  : std::nullopt);
    }
    return match;
}

std::string Regex::replacingAll(std::string_view text, std::string_view replacement) const {
    QC_PRECONDITION(replacement.size() <= static_cast<std::size_t>(INT32_MAX), "template longer than 2 GiB");
    Matcher matcher(*compiled_->pattern, compiled_->timeLimit, text);
    UErrorCode status = U_ZERO_ERROR;
    // Nothing to replace: the text as it came, bytes untouched.
    if (!matcher->find(status) || !succeeded(status, "ICU regex search failed")) return std::string(text);
    icu::UnicodeString templ = icu::UnicodeString::fromUTF8(
        icu::StringPiece(replacement.data(), static_cast<std::int32_t>(replacement.size())));
    icu::UnicodeString replaced = matcher->replaceAll(templ, status);  // starts again from the front
    if (isMatchingLimit(status)) return std::string(text);
    QC_PRECONDITION(U_SUCCESS(status), "regex template names a capture group the pattern lacks");
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

}  // namespace quillcast::platform
