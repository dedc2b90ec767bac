// The record headers come first here, before anything else could bring in the JSON library: they
// declare their coding with its forward declarations only, so including one stays cheap.
#include "shared/ActiveAreaOverlay.hpp"
#include "shared/BluetoothEndpoint.hpp"
#include "shared/DeviceInfo.hpp"
#include "shared/NormalizedRect.hpp"
#include "shared/USBTrust.hpp"

#ifdef INCLUDE_NLOHMANN_JSON_HPP_
constexpr bool wholeJSONLibraryIncluded = true;
#else
constexpr bool wholeJSONLibraryIncluded = false;
#endif

#include <gtest/gtest.h>

namespace {

TEST(RecordHeaders, DeclareTheirCodingWithTheForwardHeaderOnly) {
    EXPECT_FALSE(wholeJSONLibraryIncluded);
}

}  // namespace
