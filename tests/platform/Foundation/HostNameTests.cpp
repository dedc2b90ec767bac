#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/Foundation/HostName.hpp"

using namespace quillcast::platform;

namespace {

TEST(HostName, LinuxHasNoLocalizedNameAndReportsGethostname) {
    EXPECT_FALSE(hostLocalizedName().has_value());
    char expected[256] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    EXPECT_EQ(processHostName(), expected[0] ? std::string(expected) : "localhost");
}

}  // namespace
