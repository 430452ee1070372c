/*
 * Checks the serial-port listing. On Windows it is checked against the system's serial map while a
 * null-modem pair exists. Elsewhere it is checked against a fake device folder, sysfs tty tree and
 * alias folder built in one temporary folder and handed to ListSerialPorts through PortListRoots.
 * The POSIX cases cover which device nodes count as ports, how each gets its COM number, how an
 * alias link pins a number to its target, the USB description text, and that a failed listing
 * leaves the caller's vector as it was.
 */
#include "platform/port_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace {

#ifdef _WIN32
// Windows lists the system's serial map (HARDWARE\DEVICEMAP\SERIALCOMM), where
// the test run's null-modem pairs are, each end under its own number.
TEST(PortListWindows, TheSystemsSerialMapInNumberOrder) {
    testsupport::PtyPair pair;
    // The stale entry numbered 999 must be replaced, not kept: the vector has to come back holding
    // only the system's ports.
    std::vector<platform::SerialPortInfo> ports{{999, "stale", "", ""}};
    ASSERT_TRUE(platform::ListSerialPorts(&ports));
    std::vector<int> numbers;
    for (const auto& p : ports) numbers.push_back(p.number);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    // On a sorted list a repeated number sits beside itself, so adjacent_find finding nothing
    // means no number appears twice.
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "each number once";
    int device = 0;
    // The pair brings two numbers, its own and the one parsed from its device end's COM name, and
    // both must be listed.
    ASSERT_TRUE(platform::ParseComName(pair.deviceName(), &device));
    for (const int number : {pair.number(), device}) {
        const auto it = std::find(numbers.begin(), numbers.end(), number);
        ASSERT_NE(it, numbers.end()) << "COM" << number;
        // numbers was filled in the order of ports, so the iterator's distance from the start
        // indexes the matching port.
        const auto& port = ports[static_cast<std::size_t>(it - numbers.begin())];
        EXPECT_EQ(port.device.rfind("\\Device\\", 0), 0u) << port.device;
        EXPECT_EQ(port.DisplayText(), "COM" + std::to_string(number) + " (" + port.device + ")");
    }
}

TEST(PortListWindows, FakeDeviceTreesAndAliases) {
    GTEST_SKIP() << "device folders, sysfs and alias links are the POSIX listing; Windows has the system's serial map";
}
#else
namespace fs = std::filesystem;

// A fake /dev, /sys/class/tty and alias folder in one temporary folder.
class PortListTest : public ::testing::Test {
protected:
    PortListTest() {
        for (const char* d : {"dev", "sys/class/tty", "sys/devices", "ports"}) fs::create_directories(dir.file(d));
        roots.dev = dir.file("dev");
        roots.sysClassTty = dir.file("sys/class/tty");
        // The alias lookups become one over the test's ports folder, so the listing sees only the
        // links each case makes there.
        roots.aliases = {platform::AliasFolderLookup(dir.file("ports"))};
    }

    // A device node stand-in plus its sysfs entry whose device lives at `devicePath`.
    void AddTty(const std::string& name, const std::string& devicePath, const char* type = nullptr) {
        dir.write("dev/" + name, "");
        fs::create_directories(dir.file("sys/devices/" + devicePath));
        fs::create_directories(dir.file("sys/class/tty/" + name));
        // The device link points into sys/devices. USB attribute files may sit in an ancestor of
        // its target, such as usb1/1-1 for usb1/1-1/1-1:1.0/ttyUSB0, and still feed the
        // description.
        fs::create_directory_symlink(dir.file("sys/devices/" + devicePath), dir.file("sys/class/tty/" + name + "/device"));
        // The type file is written only when asked for; the USB ports have none and are still
        // listed.
        if (type) dir.write("sys/class/tty/" + name + "/type", std::string(type) + "\n");
    }

    std::vector<platform::SerialPortInfo> List() {
        std::vector<platform::SerialPortInfo> ports;
        // EXPECT rather than ASSERT: a failed listing is reported, and the case goes on with what
        // came back.
        EXPECT_TRUE(platform::ListSerialPorts(&ports, roots));
        return ports;
    }

    static std::vector<std::string> Texts(const std::vector<platform::SerialPortInfo>& ports) {
        std::vector<std::string> texts;
        for (const auto& p : ports) texts.push_back(p.DisplayText());
        return texts;
    }

    testsupport::TempDir dir;
    platform::PortListRoots roots;
};

TEST_F(PortListTest, AliasToAPseudoTerminalIsListedADanglingOneIsNot) {
    testsupport::PtyPair pty;
    fs::create_symlink(pty.path(), dir.file("ports/COM150"));
    fs::create_symlink(dir.file("dev/nothing-here"), dir.file("ports/COM151"));
    const auto ports = List();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].number, 150);
    EXPECT_EQ(ports[0].device, pty.path());
    // alias keeps the link's own path, while device holds its target.
    EXPECT_EQ(ports[0].alias, dir.file("ports/COM150"));
    EXPECT_EQ(ports[0].DisplayText(), "COM150 (" + pty.path() + ")");
}

TEST_F(PortListTest, RealPortsOnlyInNumberOrderWithUsbDetails) {
    // Numbers come in blocks 32 apart by kind: ttyS0 is COM1, ttyUSB0 COM33 and ttyACM2 COM67 (65
    // + 2). ttyS1, ttyS2, ttyS3, ttyUSB40 and tty1 are all left out.
    AddTty("ttyS0", "pnp0/00:01", "4");
    AddTty("ttyS1", "platform/serial8250", "4");  // reserved by the driver, wired to nothing
    AddTty("ttyS2", "pnp0/00:02", "0");           // unknown port type
    dir.write("dev/ttyS3", "");                  // no sysfs device at all
    AddTty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    dir.write("sys/devices/usb1/1-1/idVendor", "0403\n");
    dir.write("sys/devices/usb1/1-1/manufacturer", "FTDI\n");
    dir.write("sys/devices/usb1/1-1/product", "FT232R USB UART\n");
    dir.write("sys/devices/usb1/1-1/serial", "A50285BI\n");
    AddTty("ttyACM2", "usb1/1-2/1-2:1.0");
    dir.write("sys/devices/usb1/1-2/idVendor", "2341\n");
    dir.write("sys/devices/usb1/1-2/product", "Modem\n");
    dir.write("dev/ttyUSB40", "");  // beyond the blocks: no number opens it
    dir.write("dev/tty1", "");

    const auto ports = List();
    EXPECT_EQ(Texts(ports), (std::vector<std::string>{"COM1 (" + roots.dev + "/ttyS0)",
                                                      "COM33 (" + roots.dev + "/ttyUSB0)",
                                                      "COM67 (" + roots.dev + "/ttyACM2)"}));
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].description, "");
    // Manufacturer and product are joined by a space, then ", S/N " and the serial follow;
    // idVendor does not appear. With only a product file, that product alone is the description.
    EXPECT_EQ(ports[1].description, "FTDI FT232R USB UART, S/N A50285BI");
    EXPECT_EQ(ports[2].description, "Modem");
}

TEST_F(PortListTest, AnAliasTakesItsNumberAndItsDevice) {
    AddTty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    AddTty("ttyUSB1", "usb1/1-3/1-3:1.0/ttyUSB1");
    // COM5 pins ttyUSB0, so ttyUSB0 is offered as COM5 only; COM34 points
    // elsewhere, so ttyUSB1 has lost its number and cannot be offered.
    fs::create_symlink(dir.file("dev/ttyUSB0"), dir.file("ports/COM5"));
    fs::create_symlink(dir.file("dev/missing"), dir.file("ports/COM34"));
    // ttyUSB1's block number would be 33 + 1 = 34, the very name the dangling alias holds.
    EXPECT_EQ(Texts(List()), (std::vector<std::string>{"COM5 (" + roots.dev + "/ttyUSB0)"}));
}

TEST_F(PortListTest, UnreadableDeviceFolderFailsAndKeepsTheList) {
    roots.dev = dir.file("no-dev");
    // Two prefilled entries, the first numbered 3, show that a failed listing leaves the vector
    // untouched instead of clearing it.
    std::vector<platform::SerialPortInfo> ports(2);
    ports[0].number = 3;
    EXPECT_FALSE(platform::ListSerialPorts(&ports, roots));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].number, 3);
}

#endif

}  // namespace
