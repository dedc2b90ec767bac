// The unified-log stand-in. A Logger writes one line per call under a subsystem and category. Messages
// are printf-style: plain specifiers are checked at compile time (pass Booleans through boolText), and
// osLog() also takes the system log's annotated forms, rendered as the system renders them
// ("%{public}s" as the text, "%{public}llu" as a decimal, "%{bool,public}d" as true or false, and any
// "%{private}" or "%{sensitive}" value as "<private>", so a secret passed that way never reaches a line).
// Lines go to the installed sink: stderr by default, a LogCapture in tests. Thread-safe.
#pragma once

#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillcast::platform {

enum class LogLevel { debug, info, defaultLevel, error };

struct LogLine {
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;
};

class LogSink {
  public:
    virtual ~LogSink() = default;
    // Called on the logging thread; must be thread-safe.
    virtual void write(const LogLine& line) = 0;
};

inline const char* boolText(bool value) {
    return value ? "true" : "false";
}

// Renders a format with the system log's annotations ("%{public}", "%{private}", "%{bool,public}d"),
// by rewriting them to plain printf specifiers (widths and precisions, `*` included, as printf has
// them) and formatting once. A conversion printf does not know ends the interpretation: the rest of the
// format is written as it stands.
std::string renderLogFormat(const char* format, va_list args);
std::string renderLogFormat(const char* format, ...);

class Logger {
  public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void notice(const char* format, ...) const __attribute__((format(printf, 2, 3)));  // the default level
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // The system log's own format strings, unchecked at compile time.
    void osLog(LogLevel level, const char* format, ...) const;

    void write(LogLevel level, std::string message) const;

  private:
    void vlog(LogLevel level, const char* format, va_list args) const;
    std::string subsystem_;
    std::string category_;
};

// Installs a sink for the whole process; returns the previous one (null: stderr).
std::shared_ptr<LogSink> installLogSink(std::shared_ptr<LogSink> sink);

// Writes "[Quillcast] " + message as one line to the diagnostics stream (stderr, or the capture).
void diagnostic(const std::string& message);
void diagnosticf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lets each key through at most once per interval, on a clock the owner supplies (the executor's
// uptime by default). Thread-safe.
class DiagnosticLimiter {
  public:
    explicit DiagnosticLimiter(std::function<double()> clock = {});
    // Writes the diagnostic unless the key was written less than `intervalSeconds` ago. True if written.
    bool emit(const std::string& key, double intervalSeconds, const std::string& message);
    bool allow(const std::string& key, double intervalSeconds);

  private:
    std::function<double()> clock_;
    std::mutex mutex_;
    std::unordered_map<std::string, double> last_;
};

// Captures every log line and diagnostic of the process while it exists (tests). Thread-safe.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    std::vector<std::string> messages() const;
    // Diagnostics lines, "[Quillcast] " prefix included.
    std::vector<std::string> diagnostics() const;
    bool contains(const std::string& fragment) const;
    void clear();

  private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<LogSink> previous_;
};

}  // namespace quillcast::platform
