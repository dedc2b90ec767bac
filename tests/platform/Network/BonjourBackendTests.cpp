// The Bonjour choice made step by step on a queue, in virtual time: what the environment or the build
// decides is decided at once; otherwise the daemon is asked every 20 ms until it answers (Avahi) or a
// second has passed (the registry), and nothing waits meanwhile. Waiters run once it is made, on their
// own queues; the choice is reported once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/BonjourBackend.hpp"

namespace quillcast::platform {
namespace {

using Kind = BonjourBackend::Kind;

// Builds choices whose daemon is a counter and whose outcome is recorded together with the virtual
// time, so the tests can check how often the daemon was asked and exactly when the decision fell.
class BonjourChoiceTest : public ::testing::Test {
  protected:
    std::shared_ptr<BonjourBackend::Choice> choice(std::optional<Kind> given, bool built) {
        return BonjourBackend::Choice::make({given, built,
                                             [this] {
                                                 ++asked;
                                                 // The count is raised first, so answersAfter is the
                                                 // number of refusals: with 2, the questions answer
                                                 // no, no, yes.
                                                 return asked > answersAfter;
                                             }},
                                            [this](Kind kind, std::string_view reason) {
                                                made.push_back({kind, std::string(reason), executor.now()});
                                            });
    }

    struct Made {
        Kind kind;
        std::string reason;
        double at;
    };
    ManualExecutor executor;
    std::shared_ptr<DispatchQueue> queue = executor.makeQueue("choice", DispatchQoS::utility);
    std::shared_ptr<DispatchQueue> main = executor.mainQueue();
    int asked = 0;
    // Far above the roughly 51 questions that fit in one probe.
    int answersAfter = 1000;  // the daemon never answers
    std::vector<Made> made;
};

TEST_F(BonjourChoiceTest, TheEnvironmentOrTheBuildDecidesAtOnceWithoutAskingTheDaemon) {
    struct Case {
        std::optional<Kind> given;
        bool built;
        Kind kind;
        const char* reason;
    };
    // A given registry is honoured in any build. A given avahi works only if it was built in;
    // otherwise the registry is chosen and the reason names the build, not the variable.
    const Case cases[] = {
        {Kind::registry, true, Kind::registry, "QUILLCAST_BONJOUR"},
        {Kind::avahi, true, Kind::avahi, "QUILLCAST_BONJOUR"},
        {Kind::registry, false, Kind::registry, "QUILLCAST_BONJOUR"},
        {Kind::avahi, false, Kind::registry, "built_without_avahi"},
        {std::nullopt, false, Kind::registry, "built_without_avahi"},
    };
    for (const auto& c : cases) {
        made.clear();
        // Virtual time carries over between rows, so each one compares with its own start.
        const double start = executor.now();
        auto decided = choice(c.given, c.built);
        decided->start(queue);
        executor.runUntilIdle();
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].kind, c.kind);
        EXPECT_EQ(made[0].reason, c.reason);
        EXPECT_EQ(made[0].at, start);
        EXPECT_EQ(decided->result(), c.kind);
    }
    // Checked after the loop, so it covers all rows together.
    EXPECT_EQ(asked, 0);
}

TEST_F(BonjourChoiceTest, ADaemonThatAnswersOnTheThirdQuestionGivesAvahiAfterTwoPolls) {
    answersAfter = 2;
    auto decided = choice(std::nullopt, true);
    const double start = executor.now();
    int ran = 0;
    // Registered before start(), so this waiter has to be kept until the choice is made.
    decided->whenMade(main, [&] { ++ran; });
    decided->start(queue);
    executor.runUntilIdle();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(decided->result());
    EXPECT_EQ(ran, 0) << "nothing runs before the choice";

    // The questions fall at 0, 20 and 40 ms. The first was asked on start, so two advances bring
    // the third, which decides.
    executor.advance(BonjourBackend::pollSeconds);
    EXPECT_FALSE(decided->result());
    executor.advance(BonjourBackend::pollSeconds);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].kind, Kind::avahi);
    EXPECT_EQ(made[0].reason, "");
    EXPECT_DOUBLE_EQ(made[0].at, start + 2 * BonjourBackend::pollSeconds);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(asked, 3);

    executor.advance(5);
    EXPECT_EQ(asked, 3) << "no more questions once it is made";
    decided->whenMade(main, [&] { ++ran; });
    EXPECT_EQ(ran, 1) << "queued, not run inline";
    executor.runUntilIdle();
    EXPECT_EQ(ran, 2);
}

TEST_F(BonjourChoiceTest, NoDaemonWithinTheProbeGivesTheRegistryOnceAtItsEnd) {
    auto decided = choice(std::nullopt, true);
    const double start = executor.now();
    decided->start(queue);
    // A second start must not begin another round of polling, which would roughly double the
    // questions counted below.
    decided->start(queue);  // once
    // One poll short of the end, at 0.98 s, nothing may be decided yet.
    executor.advance(BonjourBackend::probeSeconds - BonjourBackend::pollSeconds);
    EXPECT_TRUE(made.empty());
    // The extra millisecond absorbs rounding: 0.02 has no exact binary form, so fifty steps of it
    // may land just beside 1.0.
    executor.advance(BonjourBackend::pollSeconds + 0.001);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].kind, Kind::registry);
    EXPECT_EQ(made[0].reason, "no_avahi_daemon");
    EXPECT_NEAR(made[0].at, start + BonjourBackend::probeSeconds, 1e-6);
    const int questions = asked;
    // 1 / 0.02 + 1 = 51 questions, counting the one at time zero. The tolerance of one allows for
    // the last poll falling on either side of the deadline.
    EXPECT_NEAR(questions, BonjourBackend::probeSeconds / BonjourBackend::pollSeconds + 1, 1);
    executor.advance(5);
    EXPECT_EQ(asked, questions);
    EXPECT_EQ(made.size(), 1u);
}

TEST_F(BonjourChoiceTest, AChoiceReleasedWhileItAsksStopsAsking) {
    auto decided = choice(std::nullopt, true);
    decided->start(queue);
    executor.runUntilIdle();
    // Drops the test's hold while the next poll is pending, and that poll must not keep the choice
    // alive.
    decided.reset();
    executor.advance(5);
    // One question came on start, and at most the pending one may still follow. Without the stop,
    // five seconds would leave room for a full probe and a recorded choice.
    EXPECT_LE(asked, 2);
    EXPECT_TRUE(made.empty());
}

}  // namespace
}  // namespace quillcast::platform
