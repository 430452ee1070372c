// Several stand-in controllers on one line, as an installer wires them: each
// address its own controller, the state file and the control commands.
#include "sim/simulator.h"

#include <gtest/gtest.h>

#include "protocol/device_constants.h"
#include "sim/control_console.h"
#include "simulator_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace protocol;
using namespace simfixture;

// Joins SerNumHi as the upper 16 bits and SerNumLo as the lower ones (hi 1, lo 2 gives 65538). A
// reply of the wrong length, such as an empty one, gives 0 instead of an out-of-range index, so
// the comparison fails cleanly.
std::uint32_t SerialOf(const std::vector<std::uint16_t>& setup) {
    return setup.size() == kSetupRegCount ? std::uint32_t{setup[SerNumHi]} << 16 | setup[SerNumLo] : 0;
}

TEST(SimulatorLineOfSeveralTest, EachAddressIsItsOwnControllerAndOthersStaySilent) {
    auto simulator = Started(ThreeOnOneLine());
    ASSERT_EQ(simulator->UnitCount(), 3u);
    Client client = Connect(*simulator);
    const auto setupOf = [&](std::uint8_t address) {
        // Function 3 reads 12 registers from register 0. The expected reply is 29 bytes: address,
        // function and byte count, then 24 data bytes, then a 2-byte CRC.
        const Bytes read = simtest::ReadRequest(address, 3, 0, 12);
        return simtest::Values(client.Exchange(read, 29, 300), read);
    };
    // Serial numbers count up from the default by the unit's place on the line: the units at 1, 5
    // and 9 get the default, +1 and +2.
    EXPECT_EQ(SerialOf(setupOf(1)), sim::kDefaultSerialNumber) << "the first is the single controller of old";
    EXPECT_EQ(SerialOf(setupOf(5)), sim::kDefaultSerialNumber + 1);
    EXPECT_EQ(SerialOf(setupOf(9)), sim::kDefaultSerialNumber + 2);
    // Addresses with no controller, up to 247 (the highest unicast Modbus address), must get no
    // answer. The shorter wait keeps these misses quick.
    for (std::uint8_t silent : {2, 4, 6, 247})
        EXPECT_TRUE(client.Exchange(simtest::ReadRequest(silent, 3, 0, 12), 29, 150).empty()) << int{silent};

    // A write and a leak touch only their own controller.
    const Bytes write = simtest::WriteRequest(5, MotorTime, 4321);
    // A single-register write is answered with the request echoed back, 8 bytes.
    EXPECT_EQ(client.Exchange(write, 8), write);
    // The first argument is the unit index, not the address. Unit 2 is address 9, as the check
    // below shows.
    simulator->TripSensor(2, 2);
    for (std::size_t unit = 0; unit < 3; ++unit) {
        // Unit 1 is address 5, the one written; the others keep the default 15000.
        EXPECT_EQ(simulator->SetupRegs(unit)[MotorTime], unit == 1 ? 4321 : 15000) << unit;
        EXPECT_EQ(simulator->StateRegs(unit)[Sensor2State], unit == 2 ? kSensorFlood : kSensorNormal) << unit;
    }
    // Function 4 with 32 registers gives a 69-byte reply: 5 bytes of frame plus 32 × 2.
    const Bytes state9 = simtest::ReadRequest(9, 4, 0, 32);
    const auto seen = simtest::Values(client.Exchange(state9, 69), state9);
    ASSERT_EQ(seen.size(), 32u);
    EXPECT_EQ(seen[Sensor2State], kSensorFlood);

    // A broadcast is carried out by every controller and answered by none.
    const Bytes everyone = simtest::WriteRequest(0, CleanTime, 600);
    // Address 0 is a broadcast, so the exchange can only time out with nothing read.
    EXPECT_TRUE(client.Exchange(everyone, 8, 200).empty());
    // The broadcast write lands after the silent exchange returns, so the test polls until all
    // three units show it.
    EXPECT_TRUE(simtest::WaitUntil([&] {
        return simulator->SetupRegs(0)[CleanTime] == 600 && simulator->SetupRegs(1)[CleanTime] == 600 &&
               simulator->SetupRegs(2)[CleanTime] == 600;
    }));
    // UnitAt turns an address into a unit index: 9 is the third unit, and an address with no
    // controller gives none.
    EXPECT_EQ(simulator->UnitAt(9), std::optional<std::size_t>(2));
    EXPECT_FALSE(simulator->UnitAt(2).has_value());
}

TEST(SimulatorLineOfSeveralTest, StateFileKeepsEveryControllerAndBringsThemBack) {
    testsupport::TempDir dir;
    sim::SimulatorConfig config = ThreeOnOneLine();
    config.stateFile = dir.file("line.ini");
    // Sets the first unit's serial; the others follow as 501 and 502, as checked below.
    config.serialNumber = 500;
    {
        auto simulator = Started(config);
        Client client = Connect(*simulator);
        const Bytes write = simtest::WriteRequest(9, AlarmTime, 42);
        ASSERT_EQ(client.Exchange(write, 8), write);
    }
    const std::string text = dir.read("line.ini");
    // The first controller is plain [Controller], later ones are numbered, and the third unit's
    // flash gets a section of its own.
    for (const char* section : {"[Controller]", "[Controller2]", "[Controller3]", "[Flash3]"})
        EXPECT_NE(text.find(section), std::string::npos) << section << " in\n" << text.substr(0, 400);

    // Without addresses the file's controllers come back as they were.
    sim::SimulatorConfig again = Tcp();
    // This config gives no extra addresses, so the unit count of 3 can only come from the file.
    again.stateFile = config.stateFile;
    auto restored = Started(again);
    ASSERT_EQ(restored->UnitCount(), 3u);
    const std::uint16_t addresses[] = {1, 5, 9};
    for (std::size_t unit = 0; unit < 3; ++unit) {
        const auto setup = restored->SetupRegs(unit);
        EXPECT_EQ(setup[ModbusAdr], addresses[unit]) << unit;
        EXPECT_EQ(setup[SerNumLo], 500 + unit) << unit;
        // Only address 9 (unit 2) was written; the others keep the default 5.
        EXPECT_EQ(setup[AlarmTime], unit == 2 ? 42 : 5) << unit;
    }
}

TEST(SimulatorLineOfSeveralTest, RepeatedAddressStopsTheStart) {
    sim::SimulatorConfig config = ThreeOnOneLine();
    // 1 is already the first unit's address, so this list repeats it.
    config.moreAddresses = {5, 1};
    sim::Simulator simulator(config);
    EXPECT_FALSE(simulator.Start());
    EXPECT_NE(simulator.LastError().find("address 1"), std::string::npos) << simulator.LastError();
}

TEST(SimulatorLineOfSeveralTest, ControlCommandsPickTheControllerByAddress) {
    auto simulator = Started(ThreeOnOneLine());
    sim::ControlConsole console(*simulator);
    bool quit = false;
    // An "@address" prefix picks the controller; 9 is unit 2.
    EXPECT_EQ(console.Execute("@9 trip 1", quit), "ok\n");
    EXPECT_EQ(console.Execute("trip 4", quit), "ok\n") << "without an address: the first controller";
    EXPECT_EQ(console.Execute("@5 press", quit), "ok\n");
    EXPECT_EQ(simulator->StateRegs(2)[Sensor1State], kSensorFlood);
    EXPECT_EQ(simulator->StateRegs(0)[Sensor1State], kSensorNormal);
    EXPECT_EQ(simulator->StateRegs(0)[Sensor4State], kSensorFlood);
    // "press" sets the kButton bit in Inputs of the addressed unit only.
    EXPECT_NE(simulator->StateRegs(1)[Inputs] & kButton, 0);
    EXPECT_EQ(simulator->StateRegs(0)[Inputs] & kButton, 0);
    const std::string shown = console.Execute("@5 show", quit);
    // The trailing space keeps this from matching a longer number such as 50.
    EXPECT_NE(shown.find("ModbusAdr 5 "), std::string::npos) << shown;

    // These must fail: no controller at 7, broadcast 0, a non-number, a prefix with no command,
    // quit under an address, and sensor 5 past the four that trip accepts. rfind at 0 tests the
    // "error:" prefix.
    for (const char* bad : {"@7 trip 1", "@0 show", "@x show", "@5", "@5 quit", "@9 trip 5"})
        EXPECT_EQ(console.Execute(bad, quit).rfind("error:", 0), 0u) << bad;
    EXPECT_NE(console.Execute("@7 show", quit).find("no controller at address 7"), std::string::npos);
    // "@5 quit" was refused, so the quit flag must not have been set.
    EXPECT_FALSE(quit);
}

}  // namespace
