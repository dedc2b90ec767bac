#include <gtest/gtest.h>

#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Log/Logger.hpp"

using namespace quillcast::platform;

namespace {

TEST(LoggerTest, RendersTheSystemLogAnnotations) {
    LogCapture capture;
    Logger log("com.quillcast.mac", "bluetooth");
    log.osLog(LogLevel::defaultLevel, "ble_connect attempt=%{public}llu resume=%{bool,public}d", 7ull, 1);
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
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"ble_connect attempt=7 resume=true", "negative=-3 hex=ff long=1234567890123"}));
}

TEST(LoggerTest, LongMessagesAreNotCut) {
    LogCapture capture;
    std::string big(2000, 'x');
    Logger("s", "c").info("%s", big.c_str());
    EXPECT_EQ(capture.messages().at(0), big);
}

TEST(LoggerTest, RateLimitedDiagnosticPrintsOncePerInterval) {
    ManualExecutor executor;
    LogCapture capture;
    DiagnosticLimiter limiter;
    EXPECT_TRUE(limiter.emit("creation", 5.0, "CGEvent creation failed in postMove"));
    executor.advance(4.9);
    EXPECT_FALSE(limiter.emit("creation", 5.0, "CGEvent creation failed in postMove"));
    EXPECT_TRUE(limiter.emit("other", 5.0, "another key"));
    executor.advance(0.1);
    EXPECT_TRUE(limiter.emit("creation", 5.0, "CGEvent creation failed in postDown"));
    EXPECT_EQ(capture.diagnostics(),
              (std::vector<std::string>{"[Quillcast] CGEvent creation failed in postMove", "[Quillcast] another key",
                                        "[Quillcast] CGEvent creation failed in postDown"}));
    EXPECT_TRUE(capture.messages().empty());
}

TEST(LoggerTest, CaptureRestoresThePreviousSink) {
    LogCapture outer;
    {
        LogCapture inner;
        Logger("s", "c").info("inner");
        EXPECT_EQ(inner.messages().size(), 1u);
    }
    Logger("s", "c").info("outer");
    EXPECT_EQ(outer.messages(), (std::vector<std::string>{"outer"}));
}

}  // namespace
