/*
 * Checks how connection errors, connection states and send completions compare, print and expose
 * their parts. The values are built and inspected directly, so no socket or queue is involved.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/Network/NWConnectionState.hpp"
#include "platform/Network/NWError.hpp"
#include "platform/Network/NWSendCompletion.hpp"

namespace quillcast::platform {
namespace {

TEST(NWError, EqualityIsDomainAndCode) {
    EXPECT_EQ(NWError::posix(EACCES), NWError(NWError::Domain::posix, 13));
    EXPECT_NE(NWError::posix(1), NWError::dns(1));
    EXPECT_NE(NWError::posix(1), NWError::posix(13));
    // The domain counts as much as the number: -65570 matches as a DNS code and not as a POSIX
    // one.
    EXPECT_TRUE(NWError::dns(NWError::dnsPolicyDenied).isDNS(-65570));
    EXPECT_FALSE(NWError::dns(NWError::dnsPolicyDenied).isPosix(-65570));
}

TEST(NWError, DescriptionNamesDomainAndCode) {
    // A POSIX description adds the system's text for the code; the DNS and TLS ones carry the
    // number alone.
    EXPECT_EQ(NWError::posix(EACCES).description(), "POSIX error 13: Permission denied");
    EXPECT_STREQ(NWError::dns(-65570).what(), "DNS error -65570");
    EXPECT_EQ(NWError::tls(-9806).description(), "TLS error -9806");
}

TEST(NWConnectionState, ErrorsTravelWithWaitingAndFailedOnly) {
    auto waiting = NWConnectionState::waiting(NWError::posix(ENETUNREACH));
    EXPECT_EQ(waiting.kind(), NWConnectionState::Kind::waiting);
    // ASSERT ends the test here, so the dereference below cannot read an empty optional.
    ASSERT_TRUE(waiting.error());
    EXPECT_EQ(*waiting.error(), NWError::posix(ENETUNREACH));
    EXPECT_FALSE(waiting.isTerminal());
    EXPECT_FALSE(NWConnectionState::ready().error());
    EXPECT_TRUE(NWConnectionState::failed(NWError::posix(EPERM)).isTerminal());
    EXPECT_TRUE(NWConnectionState::cancelled().isTerminal());
    EXPECT_NE(NWConnectionState::failed(NWError::posix(EPERM)), NWConnectionState::failed(NWError::posix(EACCES)));
    // The same EPERM under two kinds differs, as one kind with two codes does above: equality
    // takes in both kind and error.
    EXPECT_NE(NWConnectionState::waiting(NWError::posix(EPERM)), NWConnectionState::failed(NWError::posix(EPERM)));
    EXPECT_EQ(NWConnectionState::failed(NWError::dns(-65570)).description(), "failed(DNS error -65570)");
}

TEST(NWSendCompletion, IdempotentHasNoHandler) {
    EXPECT_TRUE(NWSendCompletion::idempotent().isIdempotent());
    int calls = 0;
    auto processed = NWSendCompletion::contentProcessed([&](const std::optional<NWError>&) { ++calls; });
    EXPECT_FALSE(processed.isIdempotent());
    // An empty error is how success reaches the handler.
    processed.handler()(std::nullopt);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quillcast::platform
