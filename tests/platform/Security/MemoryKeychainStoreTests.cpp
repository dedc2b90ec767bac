#include <gtest/gtest.h>

#include "platform/Security/MemoryKeychainStore.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

using Operation = MemoryKeychainStore::Operation;
constexpr auto accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;

TEST(MemoryKeychainStore, InjectedFailuresSurfaceAsTheirStatusesAndChangeNothing) {
    MemoryKeychainStore store;
    store.failNext(errSecIO);
    EXPECT_EQ(store.add("s", "a", viewOf("x"), accessibility), errSecIO);
    EXPECT_EQ(store.itemCount(), 0u);
    ASSERT_EQ(store.add("s", "a", viewOf("x"), accessibility), errSecSuccess);

    store.failNext(errSecDecode, Operation::copy);
    EXPECT_EQ(store.update("s", "a", viewOf("y")), errSecSuccess);  // not the targeted operation
    auto failed = store.copy("s", "a");
    EXPECT_EQ(failed.status, errSecDecode);
    EXPECT_FALSE(failed.item);
    EXPECT_EQ(stringOf(store.copy("s", "a").item->data), "y");

    // Queued failures are used up in order.
    store.failNext(-25293, Operation::remove);
    store.failNext(errSecIO, Operation::remove);
    EXPECT_EQ(store.remove("s", "a"), -25293);
    EXPECT_EQ(store.remove("s", "a"), errSecIO);
    EXPECT_EQ(store.itemCount(), 1u);
    EXPECT_EQ(store.remove("s", "a"), errSecSuccess);

    store.failNext(errSecIO, Operation::update);
    EXPECT_EQ(store.update("s", "a", viewOf("z")), errSecIO);
    EXPECT_EQ(store.update("s", "a", viewOf("z")), errSecItemNotFound);
}

TEST(MemoryKeychainStore, SuccessWithoutDataOnce) {
    MemoryKeychainStore store;
    ASSERT_EQ(store.add("s", "a", viewOf("x"), accessibility), errSecSuccess);
    store.succeedWithoutDataOnNextCopy();
    auto empty = store.copy("s", "a");
    EXPECT_EQ(empty.status, errSecSuccess);
    EXPECT_FALSE(empty.item);
    EXPECT_TRUE(store.copy("s", "a").item);
}

TEST(MemoryKeychainStore, CountsCallsPerOperation) {
    MemoryKeychainStore store;
    store.failNext(errSecIO);
    store.add("s", "a", viewOf("x"), accessibility);
    store.add("s", "a", viewOf("x"), accessibility);
    store.copy("s", "a");
    EXPECT_EQ(store.callCount(Operation::add), 2u);
    EXPECT_EQ(store.callCount(Operation::copy), 1u);
    EXPECT_EQ(store.callCount(Operation::update), 0u);
    EXPECT_EQ(store.callCount(Operation::remove), 0u);
}

}  // namespace
