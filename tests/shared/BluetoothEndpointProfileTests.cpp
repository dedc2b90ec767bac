#include <gtest/gtest.h>

#include "shared/BluetoothEndpointProfile.hpp"

using namespace quillcast;

namespace {

constexpr std::string_view suffix = "-6C1B-4C8D-9E2A-11A0B1C2D3E4";

std::string uuid(std::string_view firstGroup) {
    return std::string(firstGroup) + std::string(suffix);
}

struct ProfileCase {
    const char* name;
    BluetoothEndpointProfile profile;
    BluetoothEndpoint endpoint;
    const char* service;
    const char* event;
    const char* control;
    std::uint16_t helloVersion;
};

TEST(BluetoothEndpointProfile, MatchesTheProfileTable) {
    using E = BluetoothEndpoint;
    const ProfileCase cases[] = {
        {"current production", BluetoothEndpointProfile::current(E::production), E::production, "7F3A0001",
         "7F3A0004", "7F3A0005", 3},
        {"current lab", BluetoothEndpointProfile::current(E::lab), E::lab, "7F3A1001", "7F3A1002", "7F3A1003",
         2},
        {"legacy production", BluetoothEndpointProfile::legacy(E::production), E::production, "7F3A0001",
         "7F3A0002", "7F3A0003", 2},
        {"legacy lab", BluetoothEndpointProfile::legacy(E::lab), E::lab, "7F3A1001", "7F3A1002", "7F3A1003",
         2},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.profile.endpoint, c.endpoint);
        EXPECT_EQ(c.profile.serviceUUID, uuid(c.service));
        EXPECT_EQ(c.profile.eventCharacteristicUUID, uuid(c.event));
        EXPECT_EQ(c.profile.controlCharacteristicUUID, uuid(c.control));
        EXPECT_EQ(c.profile.helloVersion, c.helloVersion);
        EXPECT_EQ(c.profile.isVersion3(), c.helloVersion == 3);
    }
    EXPECT_EQ(BluetoothEndpointProfile::production, BluetoothEndpointProfile::current(E::production));
    EXPECT_EQ(BluetoothEndpointProfile::production.serviceUUID, "7F3A0001-6C1B-4C8D-9E2A-11A0B1C2D3E4");
    EXPECT_EQ(BluetoothEndpointProfile::production.eventCharacteristicUUID,
              "7F3A0004-6C1B-4C8D-9E2A-11A0B1C2D3E4");
}

TEST(BluetoothEndpointProfile, WhatMayArriveOnTheEventCharacteristic) {
    using E = BluetoothEndpoint;
    const BluetoothEndpointProfile profiles[] = {
        BluetoothEndpointProfile::current(E::production), BluetoothEndpointProfile::current(E::lab),
        BluetoothEndpointProfile::legacy(E::production), BluetoothEndpointProfile::legacy(E::lab)};
    for (const auto& profile : profiles) {
        SCOPED_TRACE(std::string(profile.eventCharacteristicUUID));
        for (std::uint8_t raw = 1; raw <= 15; ++raw) {
            FrameType type = *frameTypeFromRaw(raw);
            bool expected = type == FrameType::secure || (type == FrameType::events && !profile.isVersion3());
            EXPECT_EQ(profile.acceptsOnEventCharacteristic(type), expected) << int(raw);
        }
    }
    EXPECT_FALSE(BluetoothEndpointProfile::production.acceptsOnEventCharacteristic(FrameType::events));
    EXPECT_TRUE(BluetoothEndpointProfile::current(E::lab).acceptsOnEventCharacteristic(FrameType::events));
    EXPECT_TRUE(
        BluetoothEndpointProfile::legacy(E::production).acceptsOnEventCharacteristic(FrameType::events));
    EXPECT_FALSE(BluetoothEndpointProfile::legacy(E::lab).acceptsOnEventCharacteristic(FrameType::hello));
}

}  // namespace
