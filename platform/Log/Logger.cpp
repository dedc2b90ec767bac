/*
 * Turns printf-style calls into text lines and hands each to one process-wide sink, or to stderr
 * when none is installed. Calls that take a format go through renderLogFormat, which rewrites the
 * annotated format, formats it and then replaces the marked values in the finished text. Finished
 * lines meet in emit, which picks the destination. LogCapture swaps its own sink in and puts the
 * earlier one back when it goes.
 */
#include "platform/Log/Logger.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/Dispatch/DispatchClock.hpp"

namespace quillcast::platform {

namespace {

std::mutex sinkMutex;
std::shared_ptr<LogSink> installedSink;

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::defaultLevel:
            return "default";
        case LogLevel::error:
            return "error";
    }
    return "default";
}

void emit(const LogLine& line, bool isDiagnostic) {
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(sinkMutex);
        // Copy the pointer and write after the lock is released: a sink that installs another one
        // from write() would otherwise lock sinkMutex twice on one thread. The copy also keeps a
        // sink alive that is replaced meanwhile, so a line can still reach it just after
        // installLogSink has returned.
        sink = installedSink;
    }
    if (sink) {
        sink->write(line);
        return;
    }
    if (isDiagnostic) {
        std::fprintf(stderr, "%s\n", line.message.c_str());
    } else {
        std::fprintf(stderr, "%s:%s %s %s\n", line.subsystem.c_str(), line.category.c_str(),
                     levelName(line.level), line.message.c_str());
    }
}

// LogCapture tells diagnostics from log messages by this category alone, so diagnostic() and the
// two filters must use the same value.
constexpr const char* diagnosticCategory = "diagnostics";

// The system log's annotated format, rewritten into a plain printf format: "%{public}s" becomes "%s",
// "%{private}s" becomes "%.0s<private>" (the argument is consumed and never printed). Conversions
// whose text cannot be decided by the rewrite alone, a Boolean ("%{bool}d") or a private value of
// another kind, keep their plain form and are marked: once formatted, their text is replaced.
struct RewrittenFormat {
    enum class Mark { privateValue, boolean };
    struct Marked {
        std::size_t begin;  // offsets into `format`: the plain conversion
        std::size_t end;
        Mark mark;
    };
    std::string format;
    std::vector<Marked> marked;
};

// Looks for a whole comma-separated part, ignoring spaces at its ends: "bool, public" holds
// "public" but not "pub". An empty annotation holds nothing.
bool hasToken(std::string_view annotation, std::string_view token) {
    while (!annotation.empty()) {
        auto comma = annotation.find(',');
        std::string_view part = annotation.substr(0, comma);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (part == token) return true;
        if (comma == std::string_view::npos) break;
        annotation.remove_prefix(comma + 1);
    }
    return false;
}

// Text that printf prints as it is.
void appendLiteral(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '%') out += '%';
        out += c;
    }
}

// Walks the format one conversion at a time. When it cannot read one to its end, it sets i back to
// the percent sign and leaves the loop, and the tail is appended as literal text. In "load 50%"
// the last character has no conversion letter after it, so the result is "load 50%%", which prints
// as it was given.
RewrittenFormat rewriteLogFormat(std::string_view format) {
    RewrittenFormat result;
    std::string& out = result.format;
    std::size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        const std::size_t start = i++;
        if (i < format.size() && format[i] == '%') {
            out += "%%";
            ++i;
            continue;
        }
        std::string_view annotation;
        if (i < format.size() && format[i] == '{') {
            auto close = format.find('}', i);
            if (close == std::string_view::npos) {
                i = start;
                break;
            }
            annotation = format.substr(i + 1, close - i - 1);
            i = close + 1;
        }
        const std::size_t specStart = i;
        while (i < format.size() && std::strchr("-+ #0'", format[i]) && format[i] != '\0') ++i;
        bool star = false;
        auto digitsOrStar = [&] {
            if (i < format.size() && format[i] == '*') {
                star = true;
                ++i;
                return;
            }
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        };
        digitsOrStar();
        if (i < format.size() && format[i] == '.') {
            ++i;
            digitsOrStar();
        }
        while (i < format.size() && std::strchr("hljztLq", format[i]) && format[i] != '\0') ++i;
        if (i >= format.size()) {
            i = start;
            break;
        }
        const char conversion = format[i++];
        // strchr also matches the terminating zero of its list, hence the separate test. The n
        // conversion is not in the list, so it too ends the interpretation and is printed as text.
        if (!std::strchr("diouxXcspfFeEgGaA", conversion) || conversion == '\0') {
            // Unknown: what it would consume cannot be known, so nothing after it is interpreted.
            i = start;
            break;
        }
        const std::string_view plain = format.substr(specStart, i - specStart);
        const bool isPrivate = hasToken(annotation, "private") || hasToken(annotation, "sensitive");
        const bool isBool = hasToken(annotation, "bool") && std::strchr("diouxX", conversion);
        // A star consumes an int argument of its own, which the fixed replacement would not, and
        // later conversions would then read the wrong arguments. Such a string is marked instead.
        if (isPrivate && conversion == 's' && !star) {
            out += "%.0s<private>";
            continue;
        }
        const std::size_t begin = out.size();
        out += '%';
        out += plain;
        // Private wins over Boolean, so "%{bool,private}d" shows neither true nor false.
        if (isPrivate) {
            result.marked.push_back({begin, out.size(), RewrittenFormat::Mark::privateValue});
        } else if (isBool) {
            result.marked.push_back({begin, out.size(), RewrittenFormat::Mark::boolean});
        }
    }
    appendLiteral(out, format.substr(std::min(i, format.size())));
    return result;
}

// Formats into the stack buffer first and allocates only when the text and its terminating zero do
// not fit: 511 characters fit, 512 do not. It works on copies of args, because vsnprintf uses up
// the list it is given and renderLogFormat reads the same one again.
std::string formatPlain(const char* format, va_list args) {
    char stack[512];
    va_list ap;
    va_copy(ap, args);
    int n = std::vsnprintf(stack, sizeof stack, format, ap);
    va_end(ap);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof stack) return std::string(stack, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    va_copy(ap, args);
    std::vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

// The length printf gives for the first `prefix` bytes of the format (the arguments they consume).
std::size_t formattedLength(const std::string& format, std::size_t prefix, va_list args) {
    // The prefix ends at a conversion boundary, so the head consumes exactly the arguments that
    // stand before that point.
    std::string head = format.substr(0, prefix);
    va_list ap;
    va_copy(ap, args);
    int n = std::vsnprintf(nullptr, 0, head.c_str(), ap);
    va_end(ap);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

}  // namespace

// Finds each marked value by measuring the output of the format's head up to the mark's start and
// end. For "%{public}s on=%{bool}d" with "tv" and 1, the rewritten format is "%s on=%d" with a
// mark from 6 to 8. The text is "tv on=1", the two lengths are 6 and 7, and the result is "tv
// on=true".
std::string renderLogFormat(const char* format, va_list args) {
    if (format == nullptr) return {};
    RewrittenFormat rewritten = rewriteLogFormat(format);
    std::string text = formatPlain(rewritten.format.c_str(), args);
    if (rewritten.marked.empty()) return text;
    // Where each marked conversion landed: the length of the output up to its start and its end.
    std::string out;
    std::size_t copied = 0;
    for (const auto& marked : rewritten.marked) {
        std::size_t begin = formattedLength(rewritten.format, marked.begin, args);
        std::size_t end = formattedLength(rewritten.format, marked.end, args);
        if (begin < copied || end < begin || end > text.size())
            return {};  // cannot happen for a sound format
        out.append(text, copied, begin - copied);
        std::string_view value(text.data() + begin, end - begin);
        if (marked.mark == RewrittenFormat::Mark::privateValue) {
            out += "<private>";
        } else {
            // A nonzero digit makes it true, so a sign, padding or a hexadecimal prefix does not
            // count. The whole field is replaced, so a width such as "%{bool}5d" adds no padding.
            out += value.find_first_of("123456789abcdefABCDEF") != std::string_view::npos ? "true" : "false";
        }
        copied = end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

std::string renderLogFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = renderLogFormat(format, args);
    va_end(args);
    return text;
}

void Logger::vlog(LogLevel level, const char* format, va_list args) const {
    write(level, renderLogFormat(format, args));
}

void Logger::write(LogLevel level, std::string message) const {
    emit(LogLine{subsystem_, category_, level, std::move(message)}, false);
}

// Each variadic method needs its own va_start and va_end, as an ellipsis cannot be handed on
// directly. The level is passed along with the line; no line is dropped for it here.
#define QC_LOGGER_LEVEL(name, level)                   \
    void Logger::name(const char* format, ...) const { \
        va_list args;                                  \
        va_start(args, format);                        \
        vlog(level, format, args);                     \
        va_end(args);                                  \
    }
QC_LOGGER_LEVEL(debug, LogLevel::debug)
QC_LOGGER_LEVEL(info, LogLevel::info)
QC_LOGGER_LEVEL(notice, LogLevel::defaultLevel)
QC_LOGGER_LEVEL(error, LogLevel::error)
#undef QC_LOGGER_LEVEL

void Logger::osLog(LogLevel level, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    vlog(level, format, args);
    va_end(args);
}

std::shared_ptr<LogSink> installLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex);
    // The swap leaves the earlier sink in the parameter, which is then returned, so a replaced
    // sink is not destroyed while sinkMutex is held.
    std::swap(installedSink, sink);
    return sink;
}

void diagnostic(const std::string& message) {
    emit(LogLine{"com.quillcast.mac", diagnosticCategory, LogLevel::defaultLevel, "[Quillcast] " + message},
         true);
}

void diagnosticf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = renderLogFormat(format, args);
    va_end(args);
    diagnostic(text);
}

DiagnosticLimiter::DiagnosticLimiter(std::function<double()> clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return systemUptime(); };
}

// Records the time only when it lets a key through, so refused calls do not extend the wait. With
// an interval of 10, calls for one key at 0, 6 and 10 give true, false and true. A true answer
// uses up the interval even if the caller then writes nothing.
bool DiagnosticLimiter::allow(const std::string& key, double intervalSeconds) {
    double now = clock_();
    std::lock_guard lock(mutex_);
    auto it = last_.find(key);
    if (it != last_.end() && now - it->second < intervalSeconds) return false;
    last_[key] = now;
    return true;
}

bool DiagnosticLimiter::emit(const std::string& key, double intervalSeconds, const std::string& message) {
    if (!allow(key, intervalSeconds)) return false;
    diagnostic(message);
    return true;
}

class LogCapture::Sink final : public LogSink {
  public:
    void write(const LogLine& line) override {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
};

// Captures can nest if they are destroyed in reverse order, since each puts back the sink it
// found. Until then the inner one gets the lines and the outer one gets none.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    previous_ = installLogSink(sink_);
}

LogCapture::~LogCapture() {
    installLogSink(previous_);
}

// Returns a copy taken under the lock, so the filters below can walk it while other threads keep
// logging.
std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (const auto& line : lines())
        if (line.category != diagnosticCategory) out.push_back(line.message);
    return out;
}

std::vector<std::string> LogCapture::diagnostics() const {
    std::vector<std::string> out;
    for (const auto& line : lines())
        if (line.category == diagnosticCategory) out.push_back(line.message);
    return out;
}

bool LogCapture::contains(const std::string& fragment) const {
    for (const auto& line : lines())
        if (line.message.find(fragment) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->lines.clear();
}

}  // namespace quillcast::platform
