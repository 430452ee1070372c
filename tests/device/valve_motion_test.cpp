// The valve's way from the controller's own reports, in their order of trust.
#include "device/valve_motion.h"

#include <gtest/gtest.h>

#include "protocol/register_map.h"

namespace {

using device::ValveEvidence;
using device::ValveMotion;

TEST(ValveMotionTest, TheWayComesFromTheControllerInOrderOfTrust) {
    constexpr std::uint16_t kBetween = protocol::kValveUnknown;
    struct Case {
        ValveEvidence evidence;
        ValveMotion motion;
    };
    const Case cases[] = {
        // At an end the valve code says it all, whatever the rest.
        {{protocol::kValveOpen, 1, true, true}, ValveMotion::kOpen},
        {{protocol::kValveClosed, 0, false, false}, ValveMotion::kClosed},
        // The command read back decides, even against the alarm.
        {{kBetween, 1, false, true}, ValveMotion::kClosing},
        {{kBetween, 0, true, false}, ValveMotion::kOpening},
        // No command read since the travel began: the alarm closes.
        {{kBetween, std::nullopt, true, true}, ValveMotion::kClosing},
        // Else the end it left.
        {{kBetween, std::nullopt, false, false}, ValveMotion::kClosing},
        {{kBetween, std::nullopt, false, true}, ValveMotion::kOpening},
        // Nothing tells: unknown, never a guess.
        {{kBetween, std::nullopt, false, std::nullopt}, ValveMotion::kUnknown},
        {{kBetween, 7, false, std::nullopt}, ValveMotion::kUnknown},
        {{9, 1, true, true}, ValveMotion::kUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(device::ValveMotionOf(c.evidence), c.motion)
            << "code " << c.evidence.code << " command " << c.evidence.command.value_or(99) << " relay "
            << c.evidence.alarmRelay;
    EXPECT_STREQ(device::ValveMotionName(ValveMotion::kUnknown), "unknown");
    EXPECT_STREQ(device::ValveMotionName(ValveMotion::kClosing), "closing");
}

}  // namespace
