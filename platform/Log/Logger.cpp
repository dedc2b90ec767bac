#include "platform/Log/Logger.hpp"

#include <cstdio>
#include <cstring>

#include "platform/Dispatch/DispatchClock.hpp"

namespace quillcast::platform {

namespace {

std::mutex sinkMutex;
std::shared_ptr<LogSink> installedSink;

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::defaultLevel: return "default";
        case LogLevel::error: return "error";
    }
    return "default";
}

void emit(const LogLine& line, bool isDiagnostic) {
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(sinkMutex);
        sink = installedSink;
    }
    if (sink) {
        sink->write(line);
        return;
    }
    if (isDiagnostic) {
        std::fprintf(stderr, "%s\n", line.message.c_str());
    } else {
        std::fprintf(stderr, "%s:%s %s %s\n", line.subsystem.c_str(), line.category.c_str(), levelName(line.level),
                     line.message.c_str());
    }
}

constexpr const char* diagnosticCategory = "diagnostics";

// Formats one conversion with the C library, pulling its argument by the length modifier's type.
void appendConversion(std::string& out, const std::string& spec, char conversion, const std::string& length,
                      bool asBool, va_list& args) {
    char buffer[512];
    auto put = [&](auto value) {
        int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
        if (n < 0) return;
        if (static_cast<size_t>(n) < sizeof buffer) {
            out.append(buffer, static_cast<size_t>(n));
        } else {
            std::string big(static_cast<size_t>(n) + 1, '\0');
            std::snprintf(big.data(), big.size(), spec.c_str(), value);
            out.append(big.data(), static_cast<size_t>(n));
        }
    };
    switch (conversion) {
        case 'd': case 'i': {
            long long v;
            if (length == "ll" || length == "j") v = va_arg(args, long long);
            else if (length == "l" || length == "z" || length == "t") v = va_arg(args, long);
            else v = va_arg(args, int);
            if (asBool) {
                out += v ? "true" : "false";
                return;
            }
            if (length == "ll" || length == "j") put(v);
            else if (length == "l" || length == "z" || length == "t") put(static_cast<long>(v));
            else put(static_cast<int>(v));
            return;
        }
        case 'u': case 'x': case 'X': case 'o': case 'c': {
            if (length == "ll" || length == "j") put(va_arg(args, unsigned long long));
            else if (length == "l" || length == "z" || length == "t") put(va_arg(args, unsigned long));
            else put(va_arg(args, unsigned int));
            return;
        }
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            if (length == "L") put(va_arg(args, long double));
            else put(va_arg(args, double));
            return;
        case 's': {
            const char* s = va_arg(args, const char*);
            put(s ? s : "(null)");
            return;
        }
        case 'p': put(va_arg(args, void*)); return;
        default: out += spec; return;
    }
}

}  // namespace

std::string renderLogFormat(const char* format, va_list args) {
    std::string out;
    va_list ap;
    va_copy(ap, args);
    for (const char* p = format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        bool asBool = false;
        if (*p == '{') {
            const char* close = std::strchr(p, '}');
            if (!close) break;
            std::string annotation(p + 1, close);
            asBool = annotation.find("bool") != std::string::npos;
            p = close + 1;
        }
        std::string spec = "%";
        while (*p && std::strchr("-+ #0", *p)) spec += *p++;
        while (*p && ((*p >= '0' && *p <= '9') || *p == '.')) spec += *p++;
        std::string length;
        while (*p && std::strchr("hljztL", *p)) length += *p++;
        if (!*p) break;
        char conversion = *p++;
        spec += length;
        spec += conversion;
        appendConversion(out, spec, conversion, length, asBool, ap);
    }
    va_end(ap);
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

#define QC_LOGGER_LEVEL(name, level)                \
    void Logger::name(const char* format, ...) const { \
        va_list args;                               \
        va_start(args, format);                     \
        vlog(level, format, args);                  \
        va_end(args);                               \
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
    std::swap(installedSink, sink);
    return sink;
}

void diagnostic(const std::string& message) {
    emit(LogLine{"com.quillcast.mac", diagnosticCategory, LogLevel::defaultLevel, "[Quillcast] " + message}, true);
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

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { previous_ = installLogSink(sink_); }

LogCapture::~LogCapture() { installLogSink(previous_); }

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
