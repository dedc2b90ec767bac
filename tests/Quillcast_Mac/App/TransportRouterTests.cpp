/*
 * Gives the router a list of prioritized transports and a map of connection states, then checks
 * which kind becomes active and which are suspended. The highest-ranking connected transport wins,
 * and those ranking strictly below it are suspended whether they are connected or not. With
 * nothing connected, there is no active kind and nothing is suspended. The rows vary the order,
 * ties and gaps in the map to pin down those rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quillcast_Mac/App/TransportRouter.hpp"
#include "tests/support/FakeTransport.hpp"
#include "tests/support/TransportModelPrinters.hpp"

namespace quillcast {
namespace {

using testing::FakeTransport;
using Kind = TransportKind;

const ConnectionState connected = ConnectionState::connected("iPad");
const ConnectionState idle = ConnectionState::disconnected();

struct Member {
    Kind kind;
    int priority;
};
// Listed from highest to lowest priority, so these rows can't tell rank from position; rows that
// need the difference bring their own list.
const std::vector<Member> standardOrder{{Kind::usb, 100}, {Kind::wifi, 90}, {Kind::bluetooth, 75}};

TEST(TransportRouter, Decisions) {
    struct Case {
        std::string name;
        std::vector<Member> transports;
        std::map<Kind, ConnectionState> states;
        std::optional<Kind> active;
        std::set<Kind> suspended;
    };
    // In the tie, wifi and bluetooth both have 90 and are connected. Wifi comes first and
    // bluetooth doesn't rank strictly higher, so wifi stays; bluetooth isn't strictly lower
    // either, so just usb at 80 is suspended. A kind missing from the map counts as not connected.
    // With -5 against -10 usb still wins, which a search starting from a best priority of 0 would
    // miss.
    const Case cases[] = {
        {"nothing connected",
         standardOrder,
         {{Kind::usb, idle},
          {Kind::wifi, ConnectionState::discovering()},
          {Kind::bluetooth, ConnectionState::handshaking()}},
         std::nullopt,
         {}},
        {"empty map", standardOrder, {}, std::nullopt, {}},
        {"usb and wifi connected",
         standardOrder,
         {{Kind::usb, connected}, {Kind::wifi, connected}, {Kind::bluetooth, idle}},
         Kind::usb,
         {Kind::wifi, Kind::bluetooth}},
        {"all three connected",
         standardOrder,
         {{Kind::usb, connected}, {Kind::wifi, connected}, {Kind::bluetooth, connected}},
         Kind::usb,
         {Kind::wifi, Kind::bluetooth}},
        {"wifi only: usb ranks higher and is never suspended",
         standardOrder,
         {{Kind::usb, idle}, {Kind::wifi, connected}, {Kind::bluetooth, idle}},
         Kind::wifi,
         {Kind::bluetooth}},
        {"bluetooth only",
         standardOrder,
         {{Kind::usb, idle}, {Kind::wifi, idle}, {Kind::bluetooth, ConnectionState::connected("")}},
         Kind::bluetooth,
         {}},
        {"usb missing from the map",
         standardOrder,
         {{Kind::wifi, idle}, {Kind::bluetooth, connected}},
         Kind::bluetooth,
         {}},
        {"only usb in the map, not connected", standardOrder, {{Kind::usb, idle}}, std::nullopt, {}},
        {"an error is not connected, whatever its text",
         standardOrder,
         {{Kind::usb, ConnectionState::error("connected")},
          {Kind::wifi, connected},
          {Kind::bluetooth, connected}},
         Kind::wifi,
         {Kind::bluetooth}},
        {"a later transport must rank strictly higher",
         {{Kind::bluetooth, 75}, {Kind::usb, 100}, {Kind::wifi, 90}},
         {{Kind::usb, connected}, {Kind::wifi, connected}, {Kind::bluetooth, connected}},
         Kind::usb,
         {Kind::wifi, Kind::bluetooth}},
        {"equal priorities keep the earlier, neither suspended",
         {{Kind::wifi, 90}, {Kind::bluetooth, 90}, {Kind::usb, 80}},
         {{Kind::usb, connected}, {Kind::wifi, connected}, {Kind::bluetooth, connected}},
         Kind::wifi,
         {Kind::usb}},
        {"equal priority not connected is not suspended",
         {{Kind::usb, 90}, {Kind::wifi, 90}, {Kind::bluetooth, 75}},
         {{Kind::usb, idle}, {Kind::wifi, connected}, {Kind::bluetooth, idle}},
         Kind::wifi,
         {Kind::bluetooth}},
        {"negative priorities still rank",
         {{Kind::usb, -5}, {Kind::wifi, -10}},
         {{Kind::usb, connected}, {Kind::wifi, connected}},
         Kind::usb,
         {Kind::wifi}},
        {"no transports", {}, {{Kind::usb, connected}}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<Transport>> transports;
        // The fakes supply kind and priority; the connection states come from the row's map, which
        // is passed separately.
        for (const Member& m : c.transports) transports.push_back(FakeTransport::make(m.kind, m.priority));
        const TransportRouter::Decision decision = TransportRouter::decide(transports, c.states);
        EXPECT_EQ(decision.active, c.active);
        EXPECT_EQ(decision.suspendedKinds, c.suspended);
    }
}

TEST(TransportRouter, DecisionEqualityComparesSets) {
    using Decision = TransportRouter::Decision;
    // The kinds are written in opposite orders, yet the decisions are equal because a set ignores
    // insertion order.
    EXPECT_EQ((Decision{Kind::usb, {Kind::bluetooth, Kind::wifi}}),
              (Decision{Kind::usb, {Kind::wifi, Kind::bluetooth}}));
    // Each inequality differs in one field, so leaving either field out of the comparison would be
    // noticed.
    EXPECT_NE((Decision{std::nullopt, {}}), (Decision{Kind::usb, {}}));
    EXPECT_NE((Decision{Kind::wifi, {Kind::bluetooth}}), (Decision{Kind::wifi, {}}));
}

}  // namespace
}  // namespace quillcast
