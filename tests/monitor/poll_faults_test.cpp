// The monitor's poll thread against a controller and a line that misbehave:
// replies lost, corrupted, cut short or late, every other reply missing, the
// gateway dropping the connection in the middle of an exchange, the
// stand-in controller's process killed and started again on the same port,
// the pseudo-terminal hung up under the open port, and a settings file that
// cannot be written. Every case ends in the status and texts the window
// expects, and the thread stops promptly afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "transport/link_settings.h"
#include "monitor/poll_thread.h"
#include "platform/tick.h"
#include "settings/ini_document.h"
#include "support/com_alias.h"
#include "support/platform_skips.h"
#include "support/poll_harness.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using testsupport::StartSim;
using testsupport::TcpParams;
using testsupport::TcpSim;
using testsupport::WithFaults;

constexpr char kReadFailed[] = "Не удалось выполнить MODBUS команду Func=3...";
constexpr char kNotRead[] = "Не прочитаны данные: 1";

class PollFaultsTest : public testsupport::PollThreadFixture {
protected:
    // Stops the thread and tells how long that took. A cycle may hold two
    // exchange time-outs besides its 500 ms, so the bound is generous; what
    // it catches is a thread that hangs.
    std::uint32_t StopTimed() {
        const std::uint32_t start = platform::TickCount();
        Stop();
        return platform::TicksSince(start);
    }
    // True when `expected` occurs in the reports in this order (other
    // reports may come between).
    bool InOrder(const std::vector<std::string>& expected) const {
        auto at = view.events.begin();
        for (const std::string& event : expected) {
            at = std::find(at, view.events.end(), event);
            if (at == view.events.end()) return false;
            ++at;
        }
        return true;
    }
};

struct ReplyFault {
    const char* name;
    std::vector<std::string> faults;
    std::uint32_t timeout;
};

// The controller gets every request (and carries out writes) but no usable
// reply comes back within the time-out: the port is open, the device counts
// as not connected, and each cycle posts the failed read and the address.
TEST_F(PollFaultsTest, NoUsableReplyKeepsPortOpenWithTheReadFailureTexts) {
    const std::vector<ReplyFault> cases = {
        {"silent", {"silent"}, 100},
        {"corrupt CRC", {"bad-crc"}, 100},
        {"short reply", {"short"}, 100},
        {"late reply", {"delay:350"}, 100},  // later than the time-out, still inside the cycle
    };
    for (const ReplyFault& c : cases) {
        SCOPED_TRACE(c.name);
        view = {};
        auto controller = StartSim(WithFaults(TcpSim(), c.faults));
        Start(TcpParams(controller->TcpPort(), c.timeout));
        ASSERT_TRUE(Until([&] { return std::count(view.texts.begin(), view.texts.end(), kNotRead) >= 3; }));
        EXPECT_GE(controller->RequestsSeen(), 3u) << "the requests reach the controller";
        EXPECT_LT(StopTimed(), 3000u);
        EXPECT_EQ(view.statuses, (std::vector<transport::LinkStatus>{transport::LinkStatus::kNotUsed, transport::LinkStatus::kOpening, transport::LinkStatus::kPortOpen}));
        EXPECT_EQ(view.states, 0) << "nothing from a bad reply reaches the window";
        EXPECT_EQ(view.setups, 0);
        // Each failed poll: the client's text, then the thread's.
        ASSERT_GE(view.texts.size(), 6u);
        for (std::size_t i = 0; i + 1 < view.texts.size(); i += 2) {
            EXPECT_EQ(view.texts[i], kReadFailed) << i;
            EXPECT_EQ(view.texts[i + 1], kNotRead) << i;
        }
        thread.reset();
    }
}

TEST_F(PollFaultsTest, AReplyLateButWithinTheTimeOutIsTaken) {
    auto controller = StartSim(WithFaults(TcpSim(), {"delay:60"}));
    Start(TcpParams(controller->TcpPort(), 300));
    ASSERT_TRUE(Until([&] { return view.setups > 0 && view.states > 2; }));
    EXPECT_EQ(view.statuses, (std::vector<transport::LinkStatus>{transport::LinkStatus::kNotUsed, transport::LinkStatus::kOpening, transport::LinkStatus::kPortOpen, transport::LinkStatus::kConnected}));
    EXPECT_TRUE(view.texts.empty());
}

// With every other reply of the connection missing, the first poll connects
// and the settings read that follows loses its reply. With two requests a
// cycle it would lose it every time; the next cycle reads the state first,
// so the settings come in the cycle after the failed read.
TEST_F(PollFaultsTest, EveryOtherReplyMissingStillReadsTheSettingsInTheNextCycle) {
    auto controller = StartSim(WithFaults(TcpSim(), {"every-other"}));
    Start(TcpParams(controller->TcpPort(), 60));
    ASSERT_TRUE(Until([&] { return view.setups >= 1; }, 5000)) << ::testing::PrintToString(view.events);
    EXPECT_LT(StopTimed(), 3000u);
    EXPECT_EQ(std::vector<transport::LinkStatus>(view.statuses.begin(), view.statuses.begin() + 4),
              (std::vector<transport::LinkStatus>{transport::LinkStatus::kNotUsed, transport::LinkStatus::kOpening, transport::LinkStatus::kPortOpen, transport::LinkStatus::kConnected}));
    EXPECT_TRUE(InOrder({"status 6", "text " + std::string(kReadFailed), "state", "setup"}))
        << ::testing::PrintToString(view.events);
    EXPECT_EQ(view.Count("setup"), 1);
}

// The gateway answers the first poll, then closes the connection while the
// thread waits for the settings reply. The thread takes the device as lost,
// opens the connection again by itself and is connected again.
TEST_F(PollFaultsTest, ConnectionDroppedMidExchangeIsOpenedAgain) {
    auto controller = StartSim(WithFaults(TcpSim(), {"every-other", "drop-after:2"}));
    Start(TcpParams(controller->TcpPort(), 200));
    ASSERT_TRUE(UntilConnected(2, 20000)) << ::testing::PrintToString(view.events);
    EXPECT_LT(StopTimed(), 3000u);
    EXPECT_TRUE(InOrder({"status 6", "status 4", "lost", "status 2", "status 4", "status 6"}))
        << ::testing::PrintToString(view.events);
    EXPECT_TRUE(view.HasText(kReadFailed));
}

// The stand-in controller as a program, killed outright and started again on
// the same port: the thread notices, waits with status 2 while nothing
// listens, and is connected again once the program is back.
TEST_F(PollFaultsTest, ControllerProcessKilledAndRestartedOnTheSamePort) {
    SimProcess controller;
    ASSERT_TRUE(controller.Start({"--tcp", "0"})) << "brenvolt-sim: " << controller.Line();
    const std::uint16_t port = controller.TcpPort();
    ASSERT_NE(port, 0);
    Start(TcpParams(port));
    ASSERT_TRUE(Until([&] { return view.setups == 1; }));
    const std::size_t before = view.statuses.size();
    ASSERT_TRUE(controller.Stop(SIGKILL));
    ASSERT_TRUE(UntilStatusSince(transport::LinkStatus::kOpening, before));
    // Nothing listens for a while: the thread keeps trying. Once the program
    // is back, the settings are read again on the new connection.
    EXPECT_FALSE(Until([&] { return view.statuses.back() == transport::LinkStatus::kConnected; }, 1500));
    ASSERT_TRUE(controller.Start({"--tcp", std::to_string(port)})) << controller.Line();
    ASSERT_TRUE(Until([&] { return view.Count("status 6") == 2 && view.setups == 2; }, 20000))
        << ::testing::PrintToString(view.events);
    EXPECT_LT(StopTimed(), 3000u);
    EXPECT_TRUE(InOrder({"status 6", "status 4", "lost", "status 2", "status 4", "status 6"}))
        << ::testing::PrintToString(view.events);
    EXPECT_EQ(view.Count("lost"), 1);
}

// The pseudo-terminal is hung up under the open port (the adapter pulled):
// the port closes, the thread goes back to status 2, fails to open the
// missing device (3) and keeps trying, and reopens by itself once the
// device is back under the same COM number.
TEST_F(PollFaultsTest, PseudoTerminalHungUpUnderTheOpenPortIsReopenedWhenBack) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    auto controller = StartSim(sim::SimulatorConfig{});
    testsupport::ComAlias alias(213, controller->PtyPath());
    Start(testsupport::ComParams(213));
    ASSERT_TRUE(Until([&] { return view.setups == 1; }));
    // The number names no device while it is gone: the freed terminal number
    // may go to another test's terminal meanwhile, and the open port is not
    // affected by the alias.
    testsupport::TempDir gone;
    alias.PointAt(gone.file("unplugged"));
    controller->Stop();
    ASSERT_TRUE(UntilStatus(transport::LinkStatus::kOpenError));
    controller = StartSim(sim::SimulatorConfig{});
    alias.PointAt(controller->PtyPath());
    ASSERT_TRUE(Until([&] { return view.Count("status 6") == 2 && view.setups == 2; }, 20000))
        << ::testing::PrintToString(view.events);
    EXPECT_LT(StopTimed(), 3000u);
    EXPECT_TRUE(InOrder({"status 6", "status 4", "lost", "status 2", "status 3", "status 4", "status 6"}))
        << ::testing::PrintToString(view.events);
}

// The monitor's start and end against its settings store: the connection
// parameters come from the file, the thread runs, and the store writes its
// changes back at the end.
class SettingsFileTest : public PollFaultsTest {
protected:
    static std::string PortSection(std::uint16_t port) {
        return "[Port]\r\nComPort=1\r\nTimeout=200\r\nTcpAdr=127.0.0.1\r\nTcpPort=" + std::to_string(port) +
               "\r\nType=2\r\nDebug=0\r\nPassword=73920584\r\n[Slave]\r\nModbusAdr=1\r\n";
    }
    static std::vector<std::string> Entries(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    testsupport::TempDir data;
};

// Read-only to its owner: the store still reads it whole, the thread
// connects with what it holds, and the save at the end replaces it with the
// complete new contents: the old values and the new one, nothing half
// written, the read-only mode kept, no temporary file left behind.
TEST_F(SettingsFileTest, ReadOnlySettingsFileIsReadWholeAndKeptComplete) {
    auto controller = StartSim(TcpSim());
    const std::string path = data.file("Brenvolt.ini");
    data.write("Brenvolt.ini", PortSection(controller->TcpPort()));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    {
        settings::IniDocument ini(path);
        transport::LinkSettings params;
        ASSERT_TRUE(params.Load(&ini));
        EXPECT_EQ(params.tcpPort, controller->TcpPort());
        Start(params, static_cast<std::uint8_t>(ini.ReadInteger("Slave", "ModbusAdr", 0)));
        ASSERT_TRUE(UntilConnected(1));
        EXPECT_LT(StopTimed(), 3000u);
        ini.WriteInteger("Slave", "ModbusAdr", 9);
    }  // the store saves here
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    settings::IniDocument reread(path);
    EXPECT_EQ(reread.ReadInteger("Slave", "ModbusAdr", 0), 9);
    EXPECT_EQ(reread.ReadInteger("Port", "TcpPort", 0), controller->TcpPort());
    EXPECT_EQ(reread.ReadString("Port", "Password", ""), "73920584");
    EXPECT_EQ(Entries(data.path()), std::vector<std::string>{"Brenvolt.ini"});
}

// A folder where the settings file should be: the store is empty, so the
// parameters keep their defaults (no link: status 1), the save at the end
// fails without harm, and the folder and what is in it stay as they were.
TEST_F(SettingsFileTest, FolderInPlaceOfTheSettingsFileGivesDefaultsAndStaysAsItWas) {
    const std::string path = data.file("Brenvolt.ini");
    std::filesystem::create_directory(path);
    data.write("Brenvolt.ini/keep.txt", "user data");
    {
        settings::IniDocument ini(path);
        EXPECT_EQ(ini.SectionCount(), 0);
        transport::LinkSettings params;
        EXPECT_FALSE(params.Load(&ini));
        Start(params);
        EXPECT_FALSE(Until([&] { return view.statuses.size() > 1; }, 300));
        EXPECT_LT(StopTimed(), 3000u);
        EXPECT_EQ(view.statuses, std::vector<transport::LinkStatus>{transport::LinkStatus::kNotUsed});
        params.Save(&ini);
        EXPECT_FALSE(ini.Save());
        EXPECT_TRUE(ini.modified) << "the changes are still held, not taken as saved";
    }  // the store tries again here, and fails again quietly
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(data.read("Brenvolt.ini/keep.txt"), "user data");
    EXPECT_EQ(Entries(data.path()), std::vector<std::string>{"Brenvolt.ini"});
}

}  // namespace
