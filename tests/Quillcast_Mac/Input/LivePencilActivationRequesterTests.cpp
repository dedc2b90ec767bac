#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Input/LivePencilActivationRequester.hpp"
#include "platform/Accessibility/SimulatedAccessibility.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"

namespace quillcast {
namespace {

using platform::AXAttributeValue;
using platform::AXUIElement;
using platform::CGPoint;
using platform::CGRect;
using platform::CGSize;
using platform::ManualExecutor;
using platform::SimulatedAccessibility;
using Call = SimulatedAccessibility::CallKind;
using Requester = LivePencilActivationRequester;
using Records = PencilActivationRecords;
using Evidence = Records::WindowEvidence;

constexpr std::int32_t pid = 501;
constexpr CGRect bounds(100, 100, 400, 300);

// An application with one standard window; the element under the pencil is the window's content.
struct RequestScene {
    RequestScene() {
        ax.setTrusted(true);
        window = addWindow(bounds);
        content = ax.addElement(pid);
        ax.setAttribute(content, "AXRole", "AXTextArea");
        ax.setAttribute(content, "AXWindow", window);
        ax.setAttribute(content, "AXTopLevelUIElement", window);
        ax.setAttribute(AXUIElement::application(pid), "AXWindows", AXAttributeValue::Array{window});
        ax.setDefaultHit({platform::kAXErrorSuccess, content});
        ax.setFrontmostHandler([this](std::int32_t) {
            frontmostAtCheckpoint = checkpointCalls;
            return platform::kAXErrorSuccess;
        });
    }

    AXUIElement addWindow(CGRect frame) {
        AXUIElement w = ax.addElement(pid);
        ax.setAttribute(w, "AXRole", "AXWindow");
        ax.setAttribute(w, "AXSubrole", "AXStandardWindow");
        ax.setAttribute(w, "AXMinimized", false);
        ax.setAttribute(w, "AXModal", false);
        ax.setAttribute(w, "AXPosition", frame.origin);
        ax.setAttribute(w, "AXSize", frame.size);
        ax.setAttribute(w, "AXChildren", AXAttributeValue::Array{});
        ax.setAttribute(w, "AXSheets", AXAttributeValue::Array{});
        return w;
    }

    AXUIElement addChild(AXUIElement parent, const char* role) {
        AXUIElement child = ax.addElement(pid);
        ax.setAttribute(child, "AXRole", role);
        ax.setAttribute(child, "AXChildren", AXAttributeValue::Array{});
        AXAttributeValue::Array& list = childrenOf[parent];
        list.push_back(child);
        ax.setAttribute(parent, "AXChildren", list);
        return child;
    }

    Records::Context context() {
        Records::Context c;
        c.point = CGPoint(150, 150);
        c.target = {7, {pid, 1'790'000'501, 250'000}, bounds, {{1, CGRect(0, 0, 1440, 900), 0}}};
        c.originalForeground = {502, 1'790'000'502, 250'000};
        c.hadUniqueWindowFrame = hadUniqueWindowFrame;
        return c;
    }

    // Starts a request with `seconds` left before its deadline.
    std::shared_ptr<PencilActivationCancellation> start(double seconds = 0.2) {
        deadline = executor.now() + seconds;
        return requester->request(
            context(), deadline,
            [this](Evidence evidence) {
                ++checkpointCalls;
                seen = evidence;
                checkpointLogSize = ax.calls().size();
                return agree;
            },
            [this](Records::CheckWindow check) {
                ++completions;
                checkWindow = std::move(check);
            });
    }

    // Runs one request to its end; the evidence the checkpoint saw, when it was asked.
    std::optional<Evidence> run(double seconds = 0.2) {
        auto work = start(seconds);
        EXPECT_TRUE(work);
        executor.runUntilIdle();
        EXPECT_EQ(completions, 1);
        EXPECT_FALSE(requester->isBusy());
        return seen;
    }

    std::size_t count(Call kind) const {
        std::size_t n = 0;
        for (const auto& c : ax.calls()) n += c.kind == kind;
        return n;
    }

    // Every call but getPID and the timeouts themselves follows a timeout set on its element, of the
    // time left but at most 25 ms; nothing starts at or after the deadline.
    void expectGatedCalls() const {
        const auto calls = ax.calls();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i));
            EXPECT_LT(calls[i].uptime, deadline);
            if (calls[i].kind == Call::pid || calls[i].kind == Call::setTimeout) continue;
            ASSERT_GT(i, 0u);
            const auto& gate = calls[i - 1];
            EXPECT_EQ(gate.kind, Call::setTimeout);
            EXPECT_EQ(gate.element, calls[i].element);
            EXPECT_EQ(gate.timeout, std::min(static_cast<float>(deadline - gate.uptime), 0.025f));
            EXPECT_EQ(calls[i].timeout, gate.timeout);
        }
    }

    ManualExecutor executor;
    std::function<void()> onElapse;  // runs while a slow call blocks the requester's queue
    SimulatedAccessibility ax{[this] { return executor.now(); },
                              [this](double s) {
                                  executor.elapse(s);
                                  if (onElapse) onElapse();
                              }};
    std::shared_ptr<Requester> requester = Requester::make(Requester::Accessibility::live(
        std::shared_ptr<platform::Accessibility>(&ax, [](platform::Accessibility*) {})));
    AXUIElement window, content;
    std::map<AXUIElement, AXAttributeValue::Array> childrenOf;
    bool hadUniqueWindowFrame = true;
    bool agree = true;
    double deadline = 0;
    int checkpointCalls = 0;
    int completions = 0;
    std::optional<Evidence> seen;
    std::size_t checkpointLogSize = 0;
    std::optional<int> frontmostAtCheckpoint;
    Records::CheckWindow checkWindow;
};

class PencilActivationRequest : public ::testing::Test, public RequestScene {};

TEST_F(PencilActivationRequest, AHitOnTheTargetWindowIsPointHitAndActivatesAfterTheCheckpoint) {
    EXPECT_EQ(run(), Evidence::pointHit);
    EXPECT_TRUE(checkWindow);
    EXPECT_EQ(ax.frontmostRequests(), std::vector<std::int32_t>{pid});
    EXPECT_EQ(frontmostAtCheckpoint, 1);  // set only once the checkpoint had agreed
    const auto calls = ax.calls();
    for (std::size_t i = 0; i < checkpointLogSize; ++i) EXPECT_NE(calls[i].kind, Call::setAttribute);
    EXPECT_EQ(calls.back().kind, Call::setAttribute);
    EXPECT_EQ(calls.back().attribute, "AXFrontmost");
    EXPECT_EQ(calls.back().element, AXUIElement::application(pid));
    EXPECT_EQ(count(Call::valueCount), 0u);  // no sheet check when the application answered at once
    expectGatedCalls();
}

TEST_F(PencilActivationRequest, WhileBusyARequestAnswersNothingAndNeverCallsBack) {
    ASSERT_TRUE(start());
    int otherCalls = 0;
    EXPECT_FALSE(requester->request(
        context(), deadline, [&](Evidence) { return ++otherCalls, true; },
        [&](Records::CheckWindow) { ++otherCalls; }));
    executor.runUntilIdle();
    EXPECT_EQ(otherCalls, 0);
    EXPECT_EQ(completions, 1);
}

TEST_F(PencilActivationRequest, APastDeadlineEndsBeforeAnyHitTest) {
    EXPECT_FALSE(run(0.0));
    EXPECT_FALSE(checkWindow);
    EXPECT_EQ(count(Call::elementAtPosition), 0u);
    EXPECT_EQ(count(Call::setTimeout), 0u);
}

TEST_F(PencilActivationRequest, CancellingEndsTheAttemptAtTheNextGate) {
    ax.setDefaultHit({platform::kAXErrorSuccess, content, 0.001});
    std::shared_ptr<PencilActivationCancellation> work;
    onElapse = [&] { work->cancel(); };  // the core cancels while the hit test blocks
    work = start();
    executor.runUntilIdle();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(checkWindow);
    EXPECT_FALSE(requester->isBusy());
    EXPECT_EQ(checkpointCalls, 0);
    const auto calls = ax.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, Call::pid);  // getPID needs no gate; the role read after it never came
    EXPECT_EQ(count(Call::copyAttribute), 0u);
}

TEST_F(PencilActivationRequest, SheetsDrawersAndNonStandardWindowsGiveNothing) {
    struct Case {
        const char* name;
        std::function<void(RequestScene&)> change;
    };
    const std::vector<Case> cases = {
        {"a hit on a sheet", [](auto& t) { t.ax.setAttribute(t.content, "AXRole", "AXSheet"); }},
        {"an element without a role", [](auto& t) { t.ax.setAttribute(t.content, "AXRole", ""); }},
        {"inside a drawer",
         [](auto& t) {
             AXUIElement drawer = t.ax.addElement(pid);
             t.ax.setAttribute(t.content, "AXTopLevelUIElement", drawer);
         }},
        {"an element of another process",
         [](auto& t) {
             AXUIElement foreign = t.ax.addElement(600);
             t.ax.setAttribute(foreign, "AXRole", "AXButton");
             t.ax.setDefaultHit({platform::kAXErrorSuccess, foreign});
         }},
        {"a dialog", [](auto& t) { t.ax.setAttribute(t.window, "AXSubrole", "AXDialog"); }},
        {"a floating window", [](auto& t) { t.ax.setAttribute(t.window, "AXSubrole", "AXFloatingWindow"); }},
        {"minimized", [](auto& t) { t.ax.setAttribute(t.window, "AXMinimized", true); }},
        {"modal", [](auto& t) { t.ax.setAttribute(t.window, "AXModal", true); }},
        {"modal as a number", [](auto& t) { t.ax.setAttribute(t.window, "AXModal", 0.0); }},
        {"a frame half a point off",
         [](auto& t) { t.ax.setAttribute(t.window, "AXSize", CGSize(400.5, 300)); }},
        {"a size that is a point", [](auto& t) { t.ax.setAttribute(t.window, "AXSize", CGPoint(400, 300)); }},
        {"no element under the point",
         [](auto& t) {
             t.ax.setDefaultHit({platform::kAXErrorNoValue, {}});
         }},
        {"not trusted", [](auto& t) { t.ax.setTrusted(false); }},
        {"the timeout cannot be set",
         [](auto& t) { t.ax.setCallError(Call::setTimeout, platform::kAXErrorIllegalArgument); }},
        {"activation fails",
         [](auto& t) {
             t.ax.setFrontmostHandler([](std::int32_t) { return platform::kAXErrorCannotComplete; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestScene t;
        c.change(t);
        t.run();
        EXPECT_FALSE(t.checkWindow);
        if (std::string(c.name) != "activation fails") {
            EXPECT_EQ(t.checkpointCalls, 0);
        }
    }
}

TEST_F(PencilActivationRequest, ABusyFirstAnswerNeedsASheetCheckThenAnsweringNormally) {
    hadUniqueWindowFrame = false;
    ax.scriptHits({{platform::kAXErrorCannotComplete, {}}, {platform::kAXErrorSuccess, content}});
    EXPECT_EQ(run(), Evidence::pointHit);
    EXPECT_TRUE(checkWindow);
    EXPECT_EQ(count(Call::elementAtPosition), 2u);
    expectGatedCalls();

    // A window that cannot report sheets, whose walk stops at a deep web area.
    RequestScene t;
    t.hadUniqueWindowFrame = false;
    t.ax.removeAttribute(t.window, "AXSheets");
    AXUIElement e = t.window;
    for (const char* role : {"AXGroup", "AXGroup", "AXScrollArea", "AXWebArea"}) e = t.addChild(e, role);
    t.addChild(e, "AXStaticText");  // depth 5: never opened
    t.ax.scriptHits({{platform::kAXErrorCannotComplete, {}}, {platform::kAXErrorSuccess, t.content}});
    EXPECT_EQ(t.run(), Evidence::pointHitBusyRecheck);

    // A sheet reported on the window gives nothing.
    RequestScene s;
    s.hadUniqueWindowFrame = false;
    s.ax.setAttribute(s.window, "AXSheets", AXAttributeValue::Array{s.ax.addElement(pid)});
    s.ax.scriptHits({{platform::kAXErrorCannotComplete, {}}, {platform::kAXErrorSuccess, s.content}});
    EXPECT_FALSE(s.run());
}

TEST_F(PencilActivationRequest, BusyTwiceOrNotImplementedSucceedOnlyThroughTheWindowList) {
    struct Case {
        std::vector<platform::AXError> hits;
        bool unique;
        std::optional<Evidence> expected;
        std::size_t hitTests;
    };
    const platform::AXError busy = platform::kAXErrorCannotComplete,
                            notImplemented = platform::kAXErrorNotImplemented;
    const std::vector<Case> cases = {
        {{busy, busy}, false, std::nullopt, 2},
        {{busy}, true, Evidence::windowList, 1},
        {{notImplemented}, true, Evidence::windowList, 1},
        {{notImplemented}, false, std::nullopt, 1},
        {{busy, notImplemented}, false, std::nullopt, 2},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        RequestScene t;
        t.hadUniqueWindowFrame = cases[i].unique;
        std::vector<SimulatedAccessibility::HitAnswer> script;
        for (auto e : cases[i].hits) script.push_back({e, {}});
        t.ax.scriptHits(script);
        EXPECT_EQ(t.run(), cases[i].expected);
        EXPECT_EQ(t.count(Call::elementAtPosition), cases[i].hitTests);
        t.expectGatedCalls();
    }
}

TEST_F(PencilActivationRequest, ASecondHitTestOnlyWithTimeToSpare) {
    // The first hit test waits out its 25 ms timeout; 50 ms must remain after it.
    for (auto [seconds, hitTests] : {std::pair{0.07, 1u}, std::pair{0.1, 2u}}) {
        SCOPED_TRACE(seconds);
        RequestScene t;
        t.hadUniqueWindowFrame = false;
        t.ax.scriptHits({{platform::kAXErrorSuccess, t.content, 1.0}});
        t.run(seconds);
        EXPECT_EQ(t.count(Call::elementAtPosition), hitTests);
        t.expectGatedCalls();
    }
}

TEST_F(PencilActivationRequest, WindowListLimits) {
    auto listOf = [](RequestScene& t, std::size_t count, std::size_t matching) {
        AXAttributeValue::Array windows;
        for (std::size_t i = 0; i + matching < count; ++i)
            windows.push_back(t.addWindow(CGRect(10.0 * i, 500, 50, 50)));
        windows.push_back(t.window);
        for (std::size_t i = 1; i < matching; ++i) windows.push_back(t.addWindow(bounds));
        t.ax.setAttribute(AXUIElement::application(pid), "AXWindows", windows);
        t.ax.scriptHits({{platform::kAXErrorNotImplemented, {}}});
    };
    struct Case {
        std::size_t count, matching;
        bool found;
    };
    for (const Case& c : std::vector<Case>{{16, 1, true}, {17, 1, false}, {2, 2, false}}) {
        SCOPED_TRACE(std::to_string(c.count) + " windows, " + std::to_string(c.matching) + " with the frame");
        RequestScene t;
        listOf(t, c.count, c.matching);
        EXPECT_EQ(t.run(1.0), c.found ? std::optional(Evidence::windowList) : std::nullopt);
    }
}

TEST_F(PencilActivationRequest, SheetWalkLimits) {
    struct Case {
        const char* name;
        std::function<void(RequestScene&)> tree;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"31 elements below the window",
         [](auto& t) {
             for (int i = 0; i < 31; ++i) t.addChild(t.window, "AXButton");
         },
         true},
        {"32 elements below the window",
         [](auto& t) {
             for (int i = 0; i < 32; ++i) t.addChild(t.window, "AXButton");
         },
         false},
        {"a button without children",
         [](auto& t) { t.ax.removeAttribute(t.addChild(t.window, "AXButton"), "AXChildren"); }, true},
        {"a group without children",
         [](auto& t) { t.ax.removeAttribute(t.addChild(t.window, "AXGroup"), "AXChildren"); }, false},
        {"a sheet in the tree", [](auto& t) { t.addChild(t.addChild(t.window, "AXGroup"), "AXSheet"); },
         false},
        {"the same child twice",
         [](auto& t) {
             AXUIElement child = t.addChild(t.window, "AXGroup");
             t.ax.setAttribute(t.window, "AXChildren", AXAttributeValue::Array{child, child});
         },
         false},
        {"children at depth 4, sheets supported",
         [](auto& t) {
             AXUIElement e = t.window;
             for (const char* role : {"AXGroup", "AXGroup", "AXGroup", "AXGroup", "AXButton"})
                 e = t.addChild(e, role);
         },
         false},
        {"a count the values do not match",
         [](auto& t) {
             t.addChild(t.window, "AXGroup");
             t.ax.setCountAnswer(t.window, "AXChildren", platform::kAXErrorSuccess, 2);
         },
         false},
        {"a negative count",
         [](auto& t) { t.ax.setCountAnswer(t.window, "AXChildren", platform::kAXErrorSuccess, -1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestScene t;
        c.tree(t);
        t.ax.scriptHits({{platform::kAXErrorNotImplemented, {}}});
        EXPECT_EQ(t.run(5.0), c.passes ? std::optional(Evidence::windowList) : std::nullopt);
    }
}

TEST_F(PencilActivationRequest, ADeclinedCheckpointLeavesTheApplicationAlone) {
    agree = false;
    EXPECT_EQ(run(), Evidence::pointHit);
    EXPECT_FALSE(checkWindow);
    EXPECT_TRUE(ax.frontmostRequests().empty());
    EXPECT_EQ(count(Call::setAttribute), 0u);
}

TEST_F(PencilActivationRequest, TheCheckClosureRepeatsTheEvidenceCheck) {
    ASSERT_EQ(run(), Evidence::pointHit);
    ASSERT_TRUE(checkWindow);
    std::vector<std::optional<Evidence>> answers;
    auto callback = [&](std::optional<Evidence> e) { answers.push_back(e); };
    checkWindow(callback);
    EXPECT_TRUE(answers.empty());  // later, on the main queue
    EXPECT_TRUE(requester->isBusy());
    checkWindow(callback);  // while busy: nothing at once
    EXPECT_EQ(answers, (std::vector<std::optional<Evidence>>{std::nullopt}));
    executor.runUntilIdle();
    EXPECT_EQ(answers, (std::vector<std::optional<Evidence>>{std::nullopt, Evidence::pointHit}));
    EXPECT_FALSE(requester->isBusy());

    // A sheet opened on the window since the activation: nothing, so the held down stays out of it.
    ax.setAttribute(window, "AXSheets", AXAttributeValue::Array{ax.addElement(pid)});
    answers.clear();
    checkWindow(callback);
    executor.runUntilIdle();
    EXPECT_EQ(answers, (std::vector<std::optional<Evidence>>{std::nullopt}));
    ax.setAttribute(window, "AXSheets", AXAttributeValue::Array{});

    // The window moved: nothing.
    ax.setAttribute(window, "AXPosition", CGPoint(101, 100));
    answers.clear();
    checkWindow(callback);
    executor.runUntilIdle();
    EXPECT_EQ(answers, (std::vector<std::optional<Evidence>>{std::nullopt}));
}

TEST_F(PencilActivationRequest, AReCheckAfterCancelOrReleaseAnswersNothingAtOnce) {
    auto work = start();
    executor.runUntilIdle();
    ASSERT_TRUE(checkWindow);
    std::vector<std::optional<Evidence>> answers;
    work->cancel();
    ax.clearCalls();
    checkWindow([&](std::optional<Evidence> e) { answers.push_back(e); });
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_TRUE(ax.calls().empty());

    RequestScene t;
    t.run();
    ASSERT_TRUE(t.checkWindow);
    t.requester.reset();
    std::vector<std::optional<Evidence>> later;
    t.checkWindow([&](std::optional<Evidence> e) { later.push_back(e); });
    EXPECT_EQ(later, (std::vector<std::optional<Evidence>>{std::nullopt}));
}

TEST_F(PencilActivationRequest, ACompletionThatReleasesTheRequesterLeavesEverythingSound) {
    std::vector<std::optional<Evidence>> answers;
    deadline = executor.now() + 0.2;
    requester->request(
        context(), deadline, [](Evidence) { return true; },
        [&](Records::CheckWindow check) {
            requester.reset();  // the owner goes away inside the callback
            check([&](std::optional<Evidence> e) { answers.push_back(e); });
        });
    executor.runUntilIdle();
    EXPECT_FALSE(requester);
    EXPECT_EQ(answers, (std::vector<std::optional<Evidence>>{std::nullopt}));

    // Released while the attempt is queued: the completion still comes, empty.
    RequestScene t;
    int empty = 0;
    t.deadline = t.executor.now() + 0.2;
    t.requester->request(
        t.context(), t.deadline, [](Evidence) { return true; },
        [&](Records::CheckWindow check) { empty += !check; });
    t.requester.reset();
    t.executor.runUntilIdle();
    EXPECT_EQ(empty, 1);
}

}  // namespace
}  // namespace quillcast
