// Commands from MQTT: each turns into the register writes the window would
// queue for the same button or setting, and a value the window refuses is
// refused with its reason.
#include "bridge/commands.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using device::RegisterWrite;
using namespace protocol;

std::array<std::uint16_t, kSetupRegCount> SomeSettings() {
    std::array<std::uint16_t, kSetupRegCount> s{};
    s[ModbusAdr] = 5;
    s[MotorTime] = 15000;
    s[AlarmTime] = 10;
    s[SensorTime] = 300;
    s[CleanTime] = 900;
    s[Config0] = 0;
    return s;
}

// Each case gives a command name, its payload, the register writes expected and whether the
// settings must be read back. Buttons write one command register and need no read-back. The
// valves, the mode and the numbers do. A payload with surrounding whitespace and a number with a
// zero-only fraction, such as 12000.0 giving 12000, are both accepted.
TEST(BridgeCommandsTest, CommandsBecomeTheWindowsWrites) {
    struct Case {
        const char* what;
        const char* payload;
        std::vector<RegisterWrite> writes;
        // Expected value of the plan's rereadSetup flag.
        bool reread;
    };
    const Case cases[] = {
        {"valves", "close", {{ValveCmd, 1}}, true},
        {"valves", " open\n", {{ValveCmd, 0}}, true},
        {"stop_alarm", "PRESS", {{AlarmCmd, 0}}, false},
        {"clean_start", "", {{CleanCmd, 1}}, false},
        {"clean_stop", "PRESS", {{CleanCmd, 0}}, false},
        {"beep", "PRESS", {{BeepCmd, 1000}}, false},
        {"valve_mode", "in-turn", {{Config0, 1}}, true},
        {"valve_mode", "together", {}, true},  // already so: nothing written, read back all the same
        {"motor_time_ms", "20500", {{MotorTime, 20500}}, true},
        {"motor_time_ms", "7", {{MotorTime, 7}}, true},
        {"motor_time_ms", "65535", {{MotorTime, 65535}}, true},
        // As Home Assistant's number entity sends them.
        {"motor_time_ms", "12000.0", {{MotorTime, 12000}}, true},
        {"clean_time_s", "600.000", {{CleanTime, 600}}, true},
        {"alarm_time_min", "0", {{AlarmTime, 0}}, true},
        {"sensor_time_ms", "1000", {{SensorTime, 1000}}, true},
        {"clean_time_s", "65535", {{CleanTime, 65535}}, true},
    };
    // One settings block serves every case; the valve_mode cases rely on its Config0 being 0.
    const auto setup = SomeSettings();
    for (const Case& c : cases) {
        bridge::CommandPlan plan;
        std::string error;
        // ASSERT stops at the first command that fails to plan, printing its error.
        ASSERT_TRUE(bridge::PlanCommand(c.what, c.payload, setup, plan, error)) << c.what << ": " << error;
        EXPECT_EQ(plan.writes, c.writes) << c.what << " " << c.payload;
        EXPECT_EQ(plan.rereadSetup, c.reread) << c.what;
    }
}

// Each case must fail to plan, queue no writes and give an error containing the quoted fragment.
// The numeric cases show the accepted range is 0 to 65535, so 65536 and -1 fail. A fraction other
// than zero fails, as does a dot with no digits on one side. An empty payload for a number fails
// too.
TEST(BridgeCommandsTest, ValuesTheWindowRefusesAreRefusedWithTheReason) {
    struct Case {
        const char* what;
        const char* payload;
        // Substring the error text must contain.
        const char* mentions;
    };
    const Case cases[] = {
        {"valves", "OPEN!", "open или close"},
        {"valves", "", "open или close"},
        {"valve_mode", "both", "together или in-turn"},
        {"motor_time_ms", "65536", "Длительность управления клапаном, мс\": допустимо от 0 до 65535"},
        {"alarm_time_min", "-1", "Авария\", мин"},
        {"sensor_time_ms", "1.5", "задержки появления аварии"},
        {"sensor_time_ms", "1000.01", "задержки появления аварии"},
        {"sensor_time_ms", "1000.", "задержки появления аварии"},
        {"sensor_time_ms", ".0", "задержки появления аварии"},
        {"motor_time_ms", "65536.0", "от 0 до 65535"},
        {"clean_time_s", "abc", "Уборка"},
        {"clean_time_s", "", "Уборка"},
        {"address", "7", "Неизвестная команда \"address\""},
        {"restart", "", "Неизвестная команда"},
    };
    const auto setup = SomeSettings();
    for (const Case& c : cases) {
        bridge::CommandPlan plan;
        std::string error;
        EXPECT_FALSE(bridge::PlanCommand(c.what, c.payload, setup, plan, error)) << c.what << " " << c.payload;
        // A refused command leaves the plan without writes, so nothing reaches the controller.
        EXPECT_TRUE(plan.writes.empty()) << c.what;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.what << ": " << error;
    }
}

}  // namespace
