/*
 * Checks a mailbox that queues input batches and publications and hands them to a drain in rounds.
 * Enqueueing reports whether the caller has to schedule a drain, which is so only while none is
 * scheduled or running; rounds are then taken until nothing is left and finishDrain ends the
 * drain. A round is either one publication or the run of input batches in front of the next one,
 * so the order between the two kinds is kept. The tests play the drain by hand on a single thread,
 * with labels in place of real actions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothMainHandoff.hpp"

namespace quillcast {
namespace {

using Entry = BluetoothMainHandoff::Entry;
using Publication = BluetoothMainHandoff::Publication;
using InputResult = BluetoothMainHandoff::InputResult;

// The time serves as the entry's identity in the comparisons. The default flag marks it as pencil
// input, and finger entries pass empty flags.
Entry entry(EventType type, std::uint32_t ms, EventFlags flags = EventFlags::flag1) {
    return {PencilEvent(type, flags, 0, 0, 0, 0, 0, ms)};
}

// All entries are identical because the limit tests depend on the count alone.
std::vector<Entry> moves(std::size_t count) {
    return std::vector<Entry>(count, entry(EventType::move, 1));
}

// One round as the drain takes it; the publications by their labels.
struct Taken {
    std::vector<std::string> labels;
    std::vector<Entry> entries;
    // Counts input deliveries, whereas entries is one flat list across all of them.
    std::size_t batches = 0;
};

// A publication's action that only carries a label for the test to read back.
struct Labeled {
    std::string label;
    void operator()(BluetoothTransport&) const {}
};

struct BluetoothMainHandoffTest : ::testing::Test {
    BluetoothMainHandoff mailbox{true};

    // Without a key a publication is never merged with another; without a session it is not tied
    // to one and survives a reset.
    BluetoothMainHandoff::PublicationDelivery publication(
        std::optional<Publication> key, std::string label,
        std::optional<BluetoothHandoffSession> generation = {}) {
        return {key, generation, Labeled{std::move(label)}};
    }

    // Takes a single round into fresh containers, so whatever is reported was handed over by this
    // call.
    Taken take() {
        std::vector<BluetoothMainHandoff::Delivery> deliveries;
        Taken taken;
        mailbox.takeForDelivery(deliveries, taken.entries);
        for (auto& d : deliveries) {
            if (auto* p = std::get_if<BluetoothMainHandoff::PublicationDelivery>(&d)) {
                // Reads the label out of the stored function without calling it. The target is
                // null for any other callable, so publications taken through this helper must come
                // from publication().
                taken.labels.push_back(p->action.target<Labeled>()->label);
            } else {
                ++taken.batches;
            }
        }
        return taken;
    }
};

TEST_F(BluetoothMainHandoffTest, PublicationsOfOneKeyCoalesceToTheLastAndScheduleOneDrain) {
    EXPECT_TRUE(mailbox.enqueuePublication(publication(Publication::trusted, "first")));
    EXPECT_FALSE(mailbox.enqueuePublication(publication(Publication::trusted, "second")));
    EXPECT_FALSE(mailbox.enqueuePublication(publication(std::nullopt, "notice")));
    EXPECT_FALSE(mailbox.enqueuePublication(publication(Publication::trusted, "third")));
    // Replacing a keyed publication also moves it to the back: the notice was enqueued after
    // "first" and "second" but before "third", so it comes out first.
    EXPECT_EQ(take().labels, std::vector<std::string>{"notice"});
    EXPECT_EQ(take().labels, std::vector<std::string>{"third"});
    EXPECT_TRUE(take().labels.empty());
    // Until this call the drain counts as running even though the mailbox is empty. False means
    // nothing is left that needs another round.
    EXPECT_FALSE(mailbox.finishDrain());
    EXPECT_TRUE(mailbox.enqueuePublication(publication(Publication::trusted, "later"))) << "drain finished";
}

TEST_F(BluetoothMainHandoffTest, AtTheDeliveryLimitTheOldestUnkeyedPublicationGoesFirst) {
    EXPECT_TRUE(mailbox.enqueuePublication(publication(Publication::device, "keyed")));
    for (std::size_t i = 1; i < BluetoothMainHandoff::maxPendingDeliveries; ++i)
        mailbox.enqueuePublication(publication(std::nullopt, "notice " + std::to_string(i)));
    // The keyed entry and the notices numbered from 1 already fill the mailbox, so this one pushes
    // out "notice 1". The keyed entry is older but stays.
    mailbox.enqueuePublication(publication(std::nullopt, "newest"));
    EXPECT_EQ(mailbox.pendingCount(), BluetoothMainHandoff::maxPendingDeliveries);
    EXPECT_EQ(take().labels, std::vector<std::string>{"keyed"}) << "keyed ones never overflow";
    EXPECT_EQ(take().labels, std::vector<std::string>{"notice 2"});

    // With only keyed publications and input waiting, a new notice is dropped.
    BluetoothMainHandoff full{true};
    // Fourteen different keys, so none of them merge and each takes a place of its own.
    for (int i = 0; i < 14; ++i)
        full.enqueuePublication({static_cast<Publication>(i), std::nullopt, nullptr});
    // An empty batch still counts as a delivery but adds no events, so this reaches the delivery
    // limit without touching the limit on events.
    while (full.pendingCount() < BluetoothMainHandoff::maxPendingDeliveries)
        ASSERT_NE(full.enqueueInput(full.input(), {}), InputResult::overloaded);
    EXPECT_FALSE(full.enqueuePublication({std::nullopt, std::nullopt, nullptr}));
    EXPECT_EQ(full.pendingCount(), BluetoothMainHandoff::maxPendingDeliveries);
    EXPECT_EQ(full.enqueueInput(full.input(), moves(1)), InputResult::overloaded) << "768 deliveries pending";
}

TEST_F(BluetoothMainHandoffTest, AtMost256EventsWait) {
    struct Case {
        std::size_t waiting, batch;
        InputResult result;
    };
    const std::vector<Case> cases{
        {255, 1, InputResult::none},  // accepted; the drain is already scheduled
        {256, 1, InputResult::overloaded},
        {0, 256, InputResult::schedule},
        {0, 257, InputResult::overloaded},
    };
    for (const Case& c : cases) {
        BluetoothMainHandoff box{true};
        // A seeded mailbox already has its drain scheduled, so accepting more returns none. In the
        // rows with nothing waiting, the tested batch is the first and returns schedule if it
        // fits.
        if (c.waiting > 0) {
            ASSERT_EQ(box.enqueueInput(box.input(), moves(c.waiting)), InputResult::schedule);
        }
        EXPECT_EQ(box.enqueueInput(box.input(), moves(c.batch)), c.result) << c.waiting << "+" << c.batch;
        EXPECT_LE(box.pendingEntryCount(), BluetoothMainHandoff::maxPendingEntries);
    }
}

TEST_F(BluetoothMainHandoffTest, InputOfAnEarlierSessionIsDroppedSilently) {
    // The stamp is taken before the discard, which starts a new session, and is therefore out of
    // date when the batch is enqueued.
    const auto stamped = mailbox.input();
    EXPECT_FALSE(mailbox.discardPendingInput());
    // None is also the answer for accepted input while a drain is scheduled; the pending count of
    // zero is what shows that the batch was dropped.
    EXPECT_EQ(mailbox.enqueueInput(stamped, moves(3)), InputResult::none);
    EXPECT_EQ(mailbox.pendingCount(), 0u);
    auto pencilOnly = mailbox.input();
    mailbox.discardPencilInput();
    EXPECT_EQ(mailbox.enqueueInput(pencilOnly, moves(1)), InputResult::schedule)
        << "the pencil part is judged at delivery";
}

TEST_F(BluetoothMainHandoffTest, TakingHandsOverLeadingBatchesUpToTheNextPublication) {
    mailbox.enqueueInput(mailbox.input(),
                         std::vector{entry(EventType::tipDown, 1), entry(EventType::move, 2)});
    mailbox.enqueueInput(mailbox.input(), std::vector{entry(EventType::move, 3)});
    mailbox.enqueuePublication(publication(std::nullopt, "between"));
    mailbox.enqueueInput(mailbox.input(), std::vector{entry(EventType::tipUp, 4)});

    // Peeking leaves the entry in place, as the following take still returns it.
    EXPECT_EQ(mailbox.peekInput(), entry(EventType::tipDown, 1));
    Taken first = take();
    EXPECT_EQ(first.batches, 2u);
    EXPECT_EQ(first.entries, (std::vector<Entry>{entry(EventType::tipDown, 1), entry(EventType::move, 2),
                                                 entry(EventType::move, 3)}));
    EXPECT_FALSE(mailbox.peekInput()) << "a publication is first";
    EXPECT_EQ(take().labels, std::vector<std::string>{"between"});
    EXPECT_EQ(mailbox.peekInput(), entry(EventType::tipUp, 4));
    mailbox.discardPencilInput();
    EXPECT_FALSE(mailbox.peekInput()) << "stamped before the pencil discard";
    // The pencil discard hides the batch from peeking but does not remove it. It is still handed
    // over, and the receiver has to judge its stamp.
    EXPECT_EQ(take().entries, std::vector<Entry>{entry(EventType::tipUp, 4)});
    EXPECT_EQ(mailbox.pendingEntryCount(), 0u);
}

TEST_F(BluetoothMainHandoffTest, DiscardingInputKeepsPublicationsAndReportsADroppedScrollBegin) {
    const EventFlags finger{};
    struct Case {
        const char* name;
        std::vector<Entry> batch;
        bool droppedBegin;
    };
    // The result reports a lost scroll begin and nothing else: a plain scroll in the discarded
    // input does not count, and a begin is found behind other entries too.
    const std::vector<Case> cases{
        {"no input", {}, false},
        {"a scroll", {entry(EventType::fingerScroll, 1, finger)}, false},
        {"a begin", {entry(EventType::move, 1), entry(EventType::fingerScrollBegin, 2, finger)}, true},
    };
    for (const Case& c : cases) {
        BluetoothMainHandoff box{true};
        box.enqueuePublication({std::nullopt, std::nullopt, nullptr});
        box.enqueueInput(box.input(), c.batch);
        const auto before = box.input();
        EXPECT_EQ(box.discardPendingInput(), c.droppedBegin) << c.name;
        // The session advances even when there was no input to discard, so batches stamped earlier
        // are refused in every case.
        EXPECT_EQ(box.input().session, before.session + 1) << c.name;
        EXPECT_EQ(box.pendingCount(), 1u) << c.name;
        EXPECT_EQ(box.pendingEntryCount(), 0u) << c.name;
    }
}

TEST_F(BluetoothMainHandoffTest, EnablingAndDisabling) {
    BluetoothMainHandoff box{false};
    EXPECT_EQ(box.enqueueInput(box.input(), moves(2)), InputResult::none) << "disabled: kept, no drain";
    Taken nothing;
    std::vector<BluetoothMainHandoff::Delivery> deliveries;
    // Taking while disabled returns nothing and leaves the batch pending, which is why enabling
    // then asks for a drain.
    box.takeForDelivery(deliveries, nothing.entries);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_TRUE(box.setEnabled(true)) << "pending input and no drain in flight";
    EXPECT_FALSE(box.setEnabled(true)) << "a drain is in flight";
    EXPECT_FALSE(box.setEnabled(false));
    EXPECT_EQ(box.pendingCount(), 0u) << "disabling discards the input";
    // Ends the drain that the first setEnabled(true) asked for; otherwise the last check would
    // return false because of that drain and not because the mailbox is empty.
    EXPECT_FALSE(box.finishDrain());
    EXPECT_FALSE(box.setEnabled(true)) << "nothing pending";
}

TEST_F(BluetoothMainHandoffTest, AResetDropsSessionBoundPublicationsAndInput) {
    // Bound to the current session, so the reset removes it. The next one carries no session and
    // must still reach the receiver afterwards.
    mailbox.enqueuePublication(publication(Publication::connected, "connected", mailbox.session()));
    mailbox.enqueuePublication(publication(Publication::terminalState, "disconnected"));
    mailbox.enqueueInput(mailbox.input(), moves(4));
    const auto session = mailbox.session();
    mailbox.reset(false);
    EXPECT_EQ(mailbox.session(), session.next());
    EXPECT_TRUE(mailbox.isEnabled());
    EXPECT_EQ(take().labels, std::vector<std::string>{"disconnected"});
    EXPECT_EQ(mailbox.pendingCount(), 0u);
    // The argument decides whether the mailbox is left disabled: it stayed enabled after false and
    // is disabled after true.
    mailbox.reset(true);
    EXPECT_FALSE(mailbox.isEnabled());
}

}  // namespace
}  // namespace quillcast
