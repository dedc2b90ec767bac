// Desktop entry grammar, as read here:
//   file    = *(comment | blank) group *(group)
//   group   = "[" name "]" *(entry | comment | blank)
//   entry   = key [ "[" locale "]" ] *space "=" *space value      key: A-Z a-z 0-9 "-"
//   comment = "#" any
// Lines end with "\n" (a "\r" before it is dropped); leading spaces and tabs are ignored.
#include "platform/ServiceManagement/DesktopEntry.hpp"

#include <set>

#include "platform/Foundation/Text.hpp"

namespace quillcast::platform {

namespace {

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

std::string_view trimmedLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::string_view trimmedRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// A group name or a locale: printable, without brackets.
bool isBracketedName(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (isControl(c) || c == '[' || c == ']') return false;
    return true;
}

bool isValidKey(std::string_view key) {
    // For Name[de] the name is "Name" and the locale part is "de]", whose closing bracket is
    // checked and then cut off. Without a bracket, substr takes the whole key.
    auto bracket = key.find('[');
    std::string_view name = key.substr(0, bracket);
    if (name.empty()) return false;
    for (char c : name)
        if (!isKeyCharacter(c)) return false;
    if (bracket == std::string_view::npos) return true;
    std::string_view locale = key.substr(bracket + 1);
    if (locale.empty() || locale.back() != ']') return false;
    return isBracketedName(locale.substr(0, locale.size() - 1));
}

// Characters that the Exec quoting reserves: an argument holding one must be quoted.
bool isReserved(char c) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    return reserved.find(c) != std::string_view::npos;
}

// Characters written with a backslash inside a quoted argument.
bool isEscapedInQuotes(char c) {
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

}  // namespace

// Works line by line and refuses the whole text at the first malformed line, even in groups whose
// entries are not kept. Only entries of the groupName group are stored, with their values still
// escaped. Escapes are left to string and execArguments, so a bad one does not fail here.
std::optional<DesktopEntry> DesktopEntry::decode(std::string_view text) {
    if (!Text::isValidUTF8(text)) return std::nullopt;
    DesktopEntry entry;
    std::set<std::string, std::less<>> groups;
    std::set<std::string, std::less<>> keysOfGroup;
    bool inMainGroup = false;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline. That case is separate because npos + 1 wraps to zero,
        // which would remove nothing and loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trimmedLeft(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            std::string_view header = trimmedRight(line);
            if (header.size() < 2 || header.back() != ']') return std::nullopt;
            std::string_view name = header.substr(1, header.size() - 2);
            if (!isBracketedName(name)) return std::nullopt;
            if (groups.empty() && name != groupName) return std::nullopt;
            // Group names must be unique, while a key may recur in another group because
            // keysOfGroup is cleared at each header.
            if (!groups.emplace(name).second) return std::nullopt;
            inMainGroup = name == groupName;
            keysOfGroup.clear();
            continue;
        }
        if (groups.empty()) return std::nullopt;  // an entry before any group
        // Only the first equals sign splits the line, so A=b=c gives the key A and the value b=c.
        auto equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        std::string_view key = trimmedRight(line.substr(0, equals));
        if (!isValidKey(key)) return std::nullopt;
        if (!keysOfGroup.emplace(key).second) return std::nullopt;
        if (inMainGroup)
            entry.entries_.emplace(std::string(key), std::string(trimmedLeft(line.substr(equals + 1))));
    }
    // Text that is empty or holds only comments has no group and is refused.
    if (groups.empty()) return std::nullopt;
    return entry;
}

std::optional<std::string> DesktopEntry::rawValue(std::string_view key) const {
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> DesktopEntry::string(std::string_view key) const {
    auto raw = rawValue(key);
    if (!raw) return std::nullopt;
    return unescapeString(*raw);
}

// Only the exact lower-case words count: "True", "1" and a missing key all give no value, which
// callers must tell apart from false.
std::optional<bool> DesktopEntry::boolean(std::string_view key) const {
    auto raw = rawValue(key);
    if (raw == "true") return true;
    if (raw == "false") return false;
    return std::nullopt;
}

std::string DesktopEntry::escapeString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                // decode trims values on the left only, so later spaces can stay as they are: " a
                // b" becomes "\sa b".
                out += i == 0 ? "\\s" : " ";
                break;  // a leading space would be dropped
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> DesktopEntry::unescapeString(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (isControl(c)) return std::nullopt;
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        // Steps onto the character after the backslash. A backslash that ends the value has none
        // and is refused, as is an unknown escape.
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Quotes for the Exec grammar first and escapes for the file second; execArguments undoes them in
// reverse. For /opt/a$b, quoting gives "/opt/a\$b", and escapeString then doubles the backslash to
// give "/opt/a\\$b". A percent sign is doubled because a single one introduces a field code.
std::optional<std::string> DesktopEntry::execValue(std::string_view program) {
    if (program.empty() || !Text::isValidUTF8(program)) return std::nullopt;
    std::string quoted = "\"";
    for (char c : program) {
        if (isControl(static_cast<unsigned char>(c))) return std::nullopt;
        if (isEscapedInQuotes(c)) quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    return escapeString(quoted);
}

// Undoes the layers in order: string escapes, then doubled percent signs, then quotes and spaces.
// A failure in any of them refuses the whole value, while an empty value gives an empty list.
std::optional<std::vector<std::string>> DesktopEntry::execArguments(std::string_view value) {
    auto unescaped = unescapeString(value);
    if (!unescaped) return std::nullopt;
    std::string line;
    line.reserve(unescaped->size());
    for (size_t i = 0; i < unescaped->size(); ++i) {
        char c = (*unescaped)[i];
        if (c != '%') {
            line += c;
            continue;
        }
        // A percent sign must be followed by another, so 50%% becomes 50%, while a field code such
        // as %U is refused.
        if (i + 1 == unescaped->size() || (*unescaped)[i + 1] != '%') return std::nullopt;
        line += '%';
        ++i;
    }

    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (line[i] == '"') {
            // Starts on the opening quote, which the first step skips, and stops on the closing
            // one. An empty pair of quotes still yields an argument, an empty one.
            for (++i;; ++i) {
                if (i == line.size()) return std::nullopt;  // unterminated
                char c = line[i];
                if (c == '"') break;
                if (c == '`' || c == '$') return std::nullopt;  // must be escaped
                if (c == '\\') {
                    // Only the characters that execValue escapes may follow a backslash: \$ gives
                    // $, but \a is refused.
                    if (i + 1 == line.size() || !isEscapedInQuotes(line[i + 1])) return std::nullopt;
                    c = line[++i];
                }
                argument += c;
            }
            ++i;
            if (i < line.size() && line[i] != ' ') return std::nullopt;  // a quote covers a whole argument
        } else {
            // An unquoted argument ends at a space. Any other reserved character refuses the
            // value, so a;b is accepted only in quotes.
            for (; i < line.size() && line[i] != ' '; ++i) {
                char c = line[i];
                if (isReserved(c) || isControl(static_cast<unsigned char>(c))) return std::nullopt;
                argument += c;
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace quillcast::platform
