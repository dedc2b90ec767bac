/*
 * Checks when and to whom a Published property reports its writes, using a small observable owner
 * as fixture. A write runs the owner's will-change handlers while the old value is still readable,
 * then stores, then runs the property's own callback, then delivers to subscribers. Later cases
 * disturb that sequence from inside a handler: by writing again, by adding or cancelling
 * subscribers, and by dropping the last reference to the owner. Handlers record into local
 * vectors, so the assertions compare both content and order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Foundation/ObservableObject.hpp"
#include "platform/Foundation/Published.hpp"

using namespace quillcast::platform;

namespace {

// The callback of count appends to events, so events is declared first: members are built in
// declaration order and destroyed in reverse, which keeps the vector alive for as long as count
// exists.
struct Model : ObservableObject {
    std::vector<std::string> events;
    // The old value arrives as the argument and the new one is read back through get(), so the
    // text comes out as "0->1" only if the callback runs after the store.
    Published<int> count{*this, 0, [this](const int& old) {
                             events.push_back("didSet " + std::to_string(old) + "->" + std::to_string(count.get()));
                         }};
    Published<std::vector<int>> list{*this};
};

TEST(PublishedTest, WillChangeFiresBeforeTheStore) {
    Model model;
    Subscription willChange = model.subscribeObjectWillChange(
        [&] { model.events.push_back("willChange holding " + std::to_string(model.count.get())); });
    // Without skip, the subscription itself would deliver 0 and put "value 0" ahead of the three
    // expected events.
    Subscription values = model.count.subscribe(
        [&](const int& value) { model.events.push_back("value " + std::to_string(value)); }, CurrentValue::skip);
    model.count = 1;
    EXPECT_EQ(model.events, (std::vector<std::string>{"willChange holding 0", "didSet 0->1", "value 1"}));
}

TEST(PublishedTest, SubscribingDeliversTheCurrentValueUnlessSkipped) {
    Model model;
    model.count = 3;
    std::vector<int> all;
    std::vector<int> later;
    // Receives 3 during this call and 4 from the later write, whereas the skipping subscriber
    // below starts with 4.
    Subscription a = model.count.subscribe([&](const int& v) { all.push_back(v); });
    Subscription b = model.count.subscribe([&](const int& v) { later.push_back(v); }, CurrentValue::skip);
    model.count = 4;
    EXPECT_EQ(all, (std::vector<int>{3, 4}));
    EXPECT_EQ(later, (std::vector<int>{4}));
}

TEST(PublishedTest, WritingTheSameValueTwiceNotifiesTwice) {
    Model model;
    int notices = 0;
    std::vector<int> seen;
    Subscription willChange = model.subscribeObjectWillChange([&] { ++notices; });
    Subscription values = model.count.subscribe([&](const int& v) { seen.push_back(v); }, CurrentValue::skip);
    model.count = 5;
    // No equality check filters this write, so subscribers cannot assume that a delivered value
    // differs from the previous one.
    model.count = 5;
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(seen, (std::vector<int>{5, 5}));
}

TEST(PublishedTest, UnsubscribingDuringEmissionIsSafe) {
    Model model;
    std::vector<std::string> seen;
    // Both tokens exist before either subscription is made because the first handler captures them
    // by reference and cancels them.
    Subscription first;
    Subscription second;
    first = model.count.subscribe(
        [&](const int& v) {
            seen.push_back("first " + std::to_string(v));
            first.cancel();   // itself, while running
            second.cancel();  // a later subscriber of this same emission
        },
        CurrentValue::skip);
    second = model.count.subscribe([&](const int& v) { seen.push_back("second " + std::to_string(v)); }, CurrentValue::skip);
    model.count = 1;
    model.count = 2;
    EXPECT_EQ(seen, std::vector<std::string>{"first 1"});
    EXPECT_EQ(model.count.subscriberCount(), 0u);
}

TEST(PublishedTest, NestedWritesReachEverySubscriberInWriteOrder) {
    Model model;
    std::vector<int> willChangeHeld;
    Subscription willChange = model.subscribeObjectWillChange([&] { willChangeHeld.push_back(model.count.get()); });
    // Subscribed ahead of the observer, so the nested write happens while the observer is still
    // waiting for 15.
    Subscription clamp = model.count.subscribe(
        [&](const int& v) {
            // The nested value is stored at once but delivered only after 15 has reached everyone.
            // This handler then runs again with 10, which fails the test v > 10, so the writes
            // end.
            if (v > 10) model.count = 10;
        },
        CurrentValue::skip);
    std::vector<int> seen;
    Subscription observer = model.count.subscribe([&](const int& v) { seen.push_back(v); }, CurrentValue::skip);
    model.count = 15;
    EXPECT_EQ(model.count.get(), 10);
    EXPECT_EQ(seen, (std::vector<int>{15, 10}));  // not 10 then a stale 15
    // The outer write announces itself while 0 is held, the nested one while 15 is held.
    EXPECT_EQ(willChangeHeld, (std::vector<int>{0, 15}));
}

TEST(PublishedTest, SubscriberAddedDuringEmissionSeesEachValueOnce) {
    Model model;
    std::vector<int> late;
    std::vector<int> lateSkipping;
    Subscription lateToken;
    Subscription lateSkippingToken;
    Subscription starter = model.count.subscribe(
        [&](const int& v) {
            // This handler also receives 2 and 3; without the guard it would write and subscribe
            // again on those.
            if (v != 1) return;
            model.count = 2;  // stored now, delivered after this emission
            // 2 is already the current value, so it is delivered during this call. The pending
            // emission of 2 must then pass this subscriber by, or late would hold 2 twice.
            lateToken = model.count.subscribe([&](const int& w) { late.push_back(w); });
            // Skipping the current value covers the pending 2 as well, so the first value seen
            // here is 3.
            lateSkippingToken = model.count.subscribe([&](const int& w) { lateSkipping.push_back(w); }, CurrentValue::skip);
        },
        CurrentValue::skip);
    model.count = 1;
    model.count = 3;
    EXPECT_EQ(late, (std::vector<int>{2, 3}));
    EXPECT_EQ(lateSkipping, (std::vector<int>{3}));
}

TEST(PublishedTest, ModifyInPlaceNotifiesLikeAWrite) {
    Model model;
    int notices = 0;
    std::vector<std::vector<int>> seen;
    Subscription willChange = model.subscribeObjectWillChange([&] { ++notices; });
    Subscription values = model.list.subscribe([&](const std::vector<int>& v) { seen.push_back(v); });
    // The edit happens on the stored vector, yet gives one notice and one delivery, as an
    // assignment would. The first entry in seen is the empty list handed over on subscribing.
    model.list.modify([](std::vector<int>& v) { v.push_back(7); });
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{}, {7}}));
}

TEST(PublishedTest, TokensAndSetsCancelAndOutliveTheProperty) {
    std::vector<int> seen;
    SubscriptionSet set;
    Subscription outliving;
    {
        Published<int> standalone(1);
        // A property can stand alone without an owner. The two handlers record 1 and 100 on
        // subscribing, then 2 and 200 for the next write; the 3 written after cancelAll() reaches
        // neither.
        set += standalone.subscribe([&](const int& v) { seen.push_back(v); });
        set += standalone.subscribe([&](const int& v) { seen.push_back(v * 100); });
        EXPECT_EQ(set.size(), 2u);
        standalone = 2;
        set.cancelAll();
        EXPECT_TRUE(set.empty());
        standalone = 3;
        Subscription moved = standalone.subscribe([](const int&) {}, CurrentValue::skip);
        // Moving hands over the one registration: the source turns inactive and the count stays at
        // 1.
        outliving = std::move(moved);
        EXPECT_FALSE(moved.isActive());
        EXPECT_EQ(standalone.subscriberCount(), 1u);
    }
    outliving.cancel();  // the property is gone: nothing to do, nothing to break
    EXPECT_EQ(seen, (std::vector<int>{1, 100, 2, 200}));
}

// Owners are reference objects, and an observer may hold the last reference. The sanitizer build sees
// any touch of the freed property.
TEST(PublishedTest, SubscriberReleasingTheOwnerEndsTheWrite) {
    auto model = std::make_shared<Model>();
    std::vector<std::string> seen;
    Subscription first = model->count.subscribe(
        [&](const int& v) {
            seen.push_back("first " + std::to_string(v));
            model->count = v + 1;  // queued behind this delivery
            // Destroys the property while its own write is still on the call stack, so the code
            // that resumes afterwards may not touch its members. The second subscriber still gets
            // 1, but the queued 2 is dropped.
            model.reset();         // the last reference
        },
        CurrentValue::skip);
    Subscription second = model->count.subscribe([&](const int& v) { seen.push_back("second " + std::to_string(v)); },
                                                 CurrentValue::skip);
    model->count = 1;
    EXPECT_EQ(model, nullptr);
    // This emission reaches the subscribers still registered; the queued write dies with the property.
    EXPECT_EQ(seen, (std::vector<std::string>{"first 1", "second 1"}));
}

TEST(PublishedTest, WillChangeHandlerReleasingTheOwnerStoresNothing) {
    // Assignment and modify() are run separately because each must notice that the owner vanished
    // between the announcement and the store.
    const std::vector<std::pair<const char*, std::function<void(Model&)>>> writes = {
        {"set", [](Model& m) { m.count = 1; }},
        {"modify", [](Model& m) { m.count.modify([](int& v) { v = 1; }); }},
    };
    for (const auto& [name, write] : writes) {
        auto model = std::make_shared<Model>();
        int delivered = 0;
        Subscription values = model->count.subscribe([&](const int&) { ++delivered; }, CurrentValue::skip);
        // Runs before the store, so the write has no property left to change and must return
        // without delivering.
        Subscription willChange = model->subscribeObjectWillChange([&] { model.reset(); });
        write(*model);
        EXPECT_EQ(model, nullptr) << name;
        EXPECT_EQ(delivered, 0) << name;
    }
}

TEST(PublishedTest, FirstDeliveryMayReleaseTheOwner) {
    auto model = std::make_shared<Model>();
    model->count = 7;
    int seen = 0;
    // With no skip, the handler runs inside subscribe(), before token is assigned, and the
    // property is gone when subscribe() resumes.
    Subscription token = model->count.subscribe([&](const int& v) {
        model.reset();
        seen = v;  // still the value handed over, not freed memory
    });
    EXPECT_EQ(seen, 7);
}

TEST(PublishedTest, ObjectWillChangeSurvivesAHandlerReleasingTheObject) {
    auto model = std::make_shared<Model>();
    std::vector<std::string> seen;
    Subscription first = model->subscribeObjectWillChange([&] {
        seen.push_back("first");
        model.reset();
    });
    Subscription second = model->subscribeObjectWillChange([&] { seen.push_back("second"); });
    // The object dies in the first handler, yet the second must still be called, so the walk over
    // the handlers cannot depend on the object's own storage.
    model->sendObjectWillChange();
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
