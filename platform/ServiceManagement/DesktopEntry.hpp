// The "Desktop Entry" group of a freedesktop.org desktop entry file (the format of XDG autostart
// entries), and the quoting of an Exec command line. Values are held as written in the file; the
// readers apply the format's escapes. Everything here reads outside bytes: malformed input gives
// nothing, never an exception. Plain values; thread-safe.
//
// An Exec value is unescaped in three layers, in this order: the key file's string escapes (\s \n \t
// \r \\), then "%%" for a literal "%" (other % field codes are the launcher's), then the argument
// quoting (a whole argument in double quotes, inside which \" \` \$ \\ stand for the character).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillcast::platform {

class DesktopEntry {
  public:
    static constexpr std::string_view groupName = "Desktop Entry";

    // The file's main group. Nothing unless the text is UTF-8, its first group is "Desktop Entry",
    // and every line is a comment, a blank line, a group header or a Key=Value entry, with no group
    // and no key of a group twice. Entries of other groups are checked, not kept.
    static std::optional<DesktopEntry> decode(std::string_view text);

    // The value as written after "=" (spaces around "=" dropped), nothing when absent.
    std::optional<std::string> rawValue(std::string_view key) const;
    // A string value with the key file's escapes applied; nothing when absent or badly escaped.
    std::optional<std::string> string(std::string_view key) const;
    // "true" or "false"; nothing otherwise.
    std::optional<bool> boolean(std::string_view key) const;
    const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

    // The Exec value that runs `program` with no arguments: the whole path quoted, so that no
    // character of it can reach a shell or a field code. Nothing for an empty path, ill-formed UTF-8
    // or a control character (string values may hold none).
    static std::optional<std::string> execValue(std::string_view program);
    // The arguments of an Exec value as written in the file. Nothing when it is malformed: a bad
    // escape, an unterminated or partial quote, a reserved character outside quotes, or a field code
    // other than "%%" (ours never holds one).
    static std::optional<std::vector<std::string>> execArguments(std::string_view value);

    // The key file's string escapes, both ways.
    static std::string escapeString(std::string_view text);
    static std::optional<std::string> unescapeString(std::string_view value);

  private:
    std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace quillcast::platform
