// The app's default string table for the current locale: translations keyed by their English text.
// No translation ships yet, so `main()` is empty and every text reads as its English key; tests build
// tables with translations. Translations are data: callers substitute values into a translated format
// themselves and never hand one to printf. Plain value; thread-safe to read.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quillcast {

class LocalizedStrings {
  public:
    LocalizedStrings() = default;
    explicit LocalizedStrings(std::map<std::string, std::string, std::less<>> translations)
        : translations_(std::move(translations)) {}

    static const LocalizedStrings& main();

    // The translation of `key`, or `key` itself when the table has none.
    std::string localized(std::string_view key) const;

  private:
    std::map<std::string, std::string, std::less<>> translations_;
};

}  // namespace quillcast
