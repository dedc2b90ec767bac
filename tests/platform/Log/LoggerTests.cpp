/*
 * Checks how log calls turn into text and where that text ends up. A LogCapture is built before
 * anything logs, and the tests then compare its lines(), messages() or diagnostics() with the
 * expected text. The formatting table skips the loggers and calls renderLogFormat directly, so a
 * wrong rendering shows up there without a sink in between. Time matters only to the rate-limit
 * test, where a ManualExecutor moves it by hand.
 */
#include <gtest/gtest.h>

#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Log/Logger.hpp"

using namespace quillcast::platform;

namespace {

TEST(LoggerTest, RendersTheSystemLogAnnotations) {
    LogCapture capture;
    Logger log("com.quillcast.mac", "bluetooth");
    log.osLog(LogLevel::defaultLevel, "ble_connect attempt=%{public}llu resume=%{bool,public}d", 7ull, 1);
    // 2.25 is exact in binary, so %.1f meets a true tie and rounds to the even digit: 2.2, not
    // 2.3. The zero renders as false because of the bool annotation.
    log.osLog(LogLevel::info, "usb_frame name=%{public}s ok=%{bool,public}d ms=%.1f %%", "iPad", 0, 2.25);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "ble_connect attempt=7 resume=true");
    EXPECT_EQ(lines[0].subsystem, "com.quillcast.mac");
    EXPECT_EQ(lines[0].category, "bluetooth");
    EXPECT_EQ(lines[1].message, "usb_frame name=iPad ok=false ms=2.2 %");
    EXPECT_EQ(lines[1].level, LogLevel::info);
}

TEST(LoggerTest, PlainFormatsReadTheSame) {
    LogCapture capture;
    Logger log("com.quillcast.mac", "bluetooth");
    log.notice("ble_connect attempt=%llu resume=%s", 7ull, boolText(true));
    log.error("negative=%d hex=%x long=%ld", -3, 255u, 1234567890123L);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"ble_connect attempt=7 resume=true",
                                                            "negative=-3 hex=ff long=1234567890123"}));
}

TEST(LoggerTest, RendersStarWidthsAndPrecisionsAndHidesPrivateValues) {
    struct Case {
        const char* name;
        std::string rendered;
        const char* expected;
    };
    // A star takes its int before the value, and a hidden conversion must still consume all its
    // arguments. In "private with stars", 4 and "secret" are both used up, so "t" lands in then=.
    // From an unknown or unclosed conversion onward the format is copied as it stands, which is
    // why "a=%d b=%n c=%s" with one argument leaves %s unread.
    const Case cases[] = {
        {"star precision", renderLogFormat("name=%.*s!", 3, "abcdef"), "name=abc!"},
        {"star width then a string", renderLogFormat("[%*d] %s", 5, 42, "next"), "[   42] next"},
        {"annotated star width", renderLogFormat("[%{public}-*s] %d", 4, "ab", 7), "[ab  ] 7"},
        {"both stars", renderLogFormat("%*.*f|%s", 8, 2, 3.14159, "x"), "    3.14|x"},
        {"private string", renderLogFormat("token=%{private}s next=%d", "hunter2", 9),
         "token=<private> next=9"},
        {"private integer", renderLogFormat("pin=%{private}llu after=%{public}s", 1234ull, "ok"),
         "pin=<private> after=ok"},
        {"private with stars", renderLogFormat("k=%{private}.*s then=%s", 4, "secret", "t"),
         "k=<private> then=t"},
        {"sensitive", renderLogFormat("k=%{sensitive, public}s", "secret"), "k=<private>"},
        {"private Boolean", renderLogFormat("b=%{bool,private}d c=%d", 1, 2), "b=<private> c=2"},
        {"Booleans around text", renderLogFormat("%{bool}d %s %{bool,public}d", 0, "mid", 5),
         "false mid true"},
        {"percent", renderLogFormat("100%% of %{public}s", "it"), "100% of it"},
        {"unknown conversion", renderLogFormat("a=%d b=%n c=%s", 1), "a=1 b=%n c=%s"},
        {"unclosed annotation", renderLogFormat("a=%d b=%{public", 1), "a=1 b=%{public"},
        {"trailing percent", renderLogFormat("a=%d %", 1), "a=1 %"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rendered, c.expected) << c.name;
}

TEST(LoggerTest, PrivateArgumentsNeverReachTheSink) {
    LogCapture capture;
    Logger log("com.quillcast.mac", "keychain");
    log.osLog(LogLevel::error, "pairing secret=%{private}s code=%{private}u peer=%{public}s", "0123abcd",
              987654u, "iPad");
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"pairing secret=<private> code=<private> peer=iPad"}));
    EXPECT_FALSE(capture.contains("0123abcd"));
    EXPECT_FALSE(capture.contains("987654"));
}

TEST(LoggerTest, LongMessagesAreNotCut) {
    LogCapture capture;
    std::string big(2000, 'x');
    Logger("s", "c").info("%s", big.c_str());
    EXPECT_EQ(capture.messages().at(0), big);
    // The long string sits between a hidden integer and a Boolean, so a cut or a misaligned
    // argument would also spoil the trailing true.
    Logger("s", "c").osLog(LogLevel::info, "%{private}d %s %{bool}d", 5, big.c_str(), 1);
    EXPECT_EQ(capture.messages().at(1), "<private> " + big + " true");
}

TEST(LoggerTest, RateLimitedDiagnosticPrintsOncePerInterval) {
    // The limiter is not handed this executor, yet its intervals follow executor.advance().
    ManualExecutor executor;
    LogCapture capture;
    DiagnosticLimiter limiter;
    EXPECT_TRUE(limiter.emit("creation", 5.0, "CGEvent creation failed in postMove"));
    // The refused call at 4.9 s must not restart the interval: the next one under this key passes
    // at 5.0 s, counted from the first print. The other key has an interval of its own.
    executor.advance(4.9);
    EXPECT_FALSE(limiter.emit("creation", 5.0, "CGEvent creation failed in postMove"));
    EXPECT_TRUE(limiter.emit("other", 5.0, "another key"));
    executor.advance(0.1);
    EXPECT_TRUE(limiter.emit("creation", 5.0, "CGEvent creation failed in postDown"));
    EXPECT_EQ(capture.diagnostics(),
              (std::vector<std::string>{"[Quillcast] CGEvent creation failed in postMove",
                                        "[Quillcast] another key",
                                        "[Quillcast] CGEvent creation failed in postDown"}));
    // Diagnostics are collected apart from ordinary messages, so none may appear here.
    EXPECT_TRUE(capture.messages().empty());
}

TEST(LoggerTest, CaptureRestoresThePreviousSink) {
    LogCapture outer;
    {
        // While it lives, the inner capture takes the lines alone; nothing is passed on to the
        // outer one, whose list later holds just "outer".
        LogCapture inner;
        Logger("s", "c").info("inner");
        EXPECT_EQ(inner.messages().size(), 1u);
    }
    Logger("s", "c").info("outer");
    EXPECT_EQ(outer.messages(), (std::vector<std::string>{"outer"}));
}

}  // namespace
