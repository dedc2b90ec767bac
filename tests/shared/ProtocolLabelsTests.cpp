#include "shared/ProtocolLabels.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace quillcast;

namespace {

// Each label has the length its protocol role fixes, is plain ASCII, and differs from every other.
TEST(ProtocolLabels, LengthsAndDistinctness) {
    namespace L = ProtocolLabels;
    const std::pair<std::string_view, size_t> labels[] = {
        {L::resumeSalt, 24},          {L::handshake, 22},          {L::pairingCode, 25},
        {L::trust, 18},               {L::session, 20},            {L::resumeRequest, 27},
        {L::resumeResponse, 28},      {L::confirmByHost, 28},      {L::confirmIPad, 25},
        {L::secureFrame, 25},         {L::usbTrustRevoke, 29},     {L::wirelessComparisonCode, 8},
        {L::wirelessClient, 11},      {L::wirelessServer, 11},     {L::wirelessTrust, 10},
        {L::wirelessClientFinish, 18}, {L::wirelessServerFinish, 18}, {L::wirelessCancel, 11},
    };
    std::set<std::string_view> distinct;
    for (auto [label, length] : labels) {
        EXPECT_EQ(label.size(), length) << label;
        for (char c : label) EXPECT_TRUE(c > 0x20 && c < 0x7F) << label;
        distinct.insert(label);
    }
    EXPECT_EQ(distinct.size(), std::size(labels));
}

TEST(ProtocolLabels, DirectionTagsAreThreeLettersAndAZero) {
    for (auto tag : {ProtocolLabels::directionHostToIPad, ProtocolLabels::directionIPadToHost}) {
        ASSERT_EQ(tag.size(), 4u);
        EXPECT_EQ(tag[3], '\0');
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(tag[i] >= 'A' && tag[i] <= 'Z');
    }
    EXPECT_NE(ProtocolLabels::directionHostToIPad, ProtocolLabels::directionIPadToHost);
    EXPECT_EQ(ProtocolLabels::directionHostToIPad.substr(0, 3), "WTI");
}

}  // namespace
