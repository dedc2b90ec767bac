/*
 * Checks that a connection state is a case plus the text belonging to it. Two states are equal
 * when both parts match, a text can be read through its own case's accessor but not the other one,
 * and the diagnostic string puts the text in parentheses after the case.
 */
#include <gtest/gtest.h>

#include "Quillcast_Mac/Model/ConnectionState.hpp"
#include "tests/support/TransportModelPrinters.hpp"

namespace quillcast {
namespace {

TEST(ConnectionState, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(ConnectionState::connected("iPad"), ConnectionState::connected("iPad"));
    EXPECT_NE(ConnectionState::connected("iPad"), ConnectionState::connected("iPad "));
    EXPECT_NE(ConnectionState::connected("Lost"), ConnectionState::error("Lost"));
    EXPECT_EQ(ConnectionState::error("Lost"), ConnectionState::error("Lost"));
    // An empty message does not turn an error into the disconnected state; the case alone keeps
    // them apart.
    EXPECT_NE(ConnectionState::error(""), ConnectionState::disconnected());
    EXPECT_NE(ConnectionState::discovering(), ConnectionState::handshaking());
    // A default-constructed state has to be disconnected, so an owner that never sets one reports
    // no connection.
    EXPECT_EQ(ConnectionState(), ConnectionState::disconnected());
}

TEST(ConnectionState, PayloadsBelongToTheirCase) {
    EXPECT_EQ(ConnectionState::connected("Studio iPad").deviceName(), "Studio iPad");
    EXPECT_EQ(ConnectionState::connected("Studio iPad").errorMessage(), std::nullopt);
    EXPECT_EQ(ConnectionState::error("Cable unplugged").errorMessage(), "Cable unplugged");
    EXPECT_EQ(ConnectionState::error("Cable unplugged").deviceName(), std::nullopt);
    // isConnected goes by the case, so a device with an empty name still counts as connected.
    EXPECT_TRUE(ConnectionState::connected("").isConnected());
    EXPECT_FALSE(ConnectionState::handshaking().isConnected());
}

TEST(ConnectionState, DiagnosticDescriptions) {
    const std::pair<ConnectionState, std::string_view> cases[] = {
        {ConnectionState::connected("Studio iPad"), "connected (Studio iPad)"},
        {ConnectionState::error("Version mismatch"), "error (Version mismatch)"},
        {ConnectionState::disconnected(), "disconnected"},
        {ConnectionState::discovering(), "discovering"},
        {ConnectionState::handshaking(), "handshaking"},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(state.diagnosticDescription(), text);
}

}  // namespace
}  // namespace quillcast
