// Connection parameters: the "Port" section, the status-bar text, the port list.
#include "transport/link_settings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "settings/ini_document.h"
#include "support/com_alias.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace {

// One expected value for each of the seven LinkSettings fields that ExpectParams compares.
struct Expected {
    std::int32_t comPort;
    std::uint32_t timeout;
    std::uint16_t tcpPort;
    const char* tcpAddress;
    std::int32_t type;
    bool debug;
    const char* password;
};

// Checks every field separately and tags each failure with what, so a table case shows which input
// broke.
void ExpectParams(const transport::LinkSettings& p, const Expected& e, const std::string& what) {
    EXPECT_EQ(p.comPort, e.comPort) << what;
    EXPECT_EQ(p.timeout, e.timeout) << what;
    EXPECT_EQ(p.tcpPort, e.tcpPort) << what;
    EXPECT_EQ(p.tcpAddress, e.tcpAddress) << what;
    EXPECT_EQ(p.type, e.type) << what;
    EXPECT_EQ(p.debug, e.debug) << what;
    EXPECT_EQ(p.password, e.password) << what;
}

// Cases: an empty file and a file without a Port section both load false and keep the defaults.
// "[port]" matches regardless of case. TcpPort=70000 keeps its low 16 bits, 70000 - 65536 = 4464.
// ComPort=abc reads as 0, and Debug=yes reads as false.
TEST(ConnParams, LoadFromSettingsFiles) {
    struct Case {
        const char* file;
        bool loaded;
        Expected expected;
    };
    const Expected defaults{1, 200, 4001, "192.168.1.100", 0, false, "73920584"};
    const Case cases[] = {
        {"", false, defaults},
        {"[SETUP]\r\nSlave=3\r\n", false, defaults},
        {"[Port]\r\nType=2\r\n", true, {1, 200, 4001, "192.168.1.100", 2, false, "73920584"}},
        {"[Port]\r\nTcpPort=70000\r\n", true, {1, 200, 4464, "192.168.1.100", 0, false, "73920584"}},
        {"[port]\r\nComPort=7\r\nTimeout=1000\r\nTcpAdr=gw.local\r\nTcpPort=502\r\nType=1\r\nDebug=1\r\n"
         "Password=12345678\r\n",
         true, {7, 1000, 502, "gw.local", 1, true, "12345678"}},
        {"[Port]\r\nComPort=abc\r\nDebug=yes\r\n", true, {0, 200, 4001, "192.168.1.100", 0, false, "73920584"}},
    };
    // Each case gets a fresh folder, so no case reads a file left by another.
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        dir.write("Brenvolt.ini", c.file);
        settings::IniDocument ini(dir.file("Brenvolt.ini"));
        transport::LinkSettings p;
        EXPECT_EQ(p.Load(&ini), c.loaded) << c.file;
        ExpectParams(p, c.expected, c.file);
    }
}

// Unset fields are saved at their defaults. kTcp is written as Type=2, debug as 1, and the keys
// come out in a fixed order, each ending in CRLF.
TEST(ConnParams, SaveWritesAllSevenKeysInOrderAndLoadsBack) {
    testsupport::TempDir dir;
    {
        settings::IniDocument ini(dir.file("Dunmeral.ini"));
        transport::LinkSettings p;
        p.comPort = 3;
        p.type = transport::LinkSettings::kTcp;
        p.tcpAddress = "10.0.0.5";
        p.tcpPort = 502;
        p.debug = true;
        p.Save(&ini);
        ASSERT_TRUE(ini.Save());
    }
    EXPECT_EQ(dir.read("Dunmeral.ini"),
              "[Port]\r\nComPort=3\r\nTimeout=200\r\nTcpAdr=10.0.0.5\r\nTcpPort=502\r\nType=2\r\nDebug=1\r\n"
              "Password=73920584\r\n");
    settings::IniDocument ini(dir.file("Dunmeral.ini"));
    transport::LinkSettings back;
    ASSERT_TRUE(back.Load(&ini));
    ExpectParams(back, {3, 200, 502, "10.0.0.5", 2, true, "73920584"}, "round trip");
}

// Only the two known types are described: COM gives "COMn" and TCP gives "TCP address:port". The
// default type and type 7 both give an empty string.
TEST(ConnParams, Describe) {
    transport::LinkSettings p;
    EXPECT_EQ(p.Describe(), "");
    p.type = transport::LinkSettings::kCom;
    p.comPort = 3;
    EXPECT_EQ(p.Describe(), "COM3");
    p.type = transport::LinkSettings::kTcp;
    p.tcpAddress = "10.0.0.5";
    p.tcpPort = 502;
    EXPECT_EQ(p.Describe(), "TCP 10.0.0.5:502");
    p.type = 7;
    EXPECT_EQ(p.Describe(), "");
}

// Digits are read from the fourth character on and stop at the first non-digit, so "COM12
// (/dev/pts/4)" gives 12. No digits at all gives 0.
TEST(ConnParams, PortNumberAfterTheFirstThreeCharacters) {
    EXPECT_EQ(transport::PortNumberOf("COM3"), 3);
    EXPECT_EQ(transport::PortNumberOf("COM12 (/dev/pts/4)"), 12);
    EXPECT_EQ(transport::PortNumberOf("COM"), 0);
    EXPECT_EQ(transport::PortNumberOf("COMx"), 0);
}

#ifdef _WIN32
// Windows lists the system's serial map, where the run's null-modem pairs are.
TEST(ConnParams, PortListHasTheSystemsPortsSortedAsText) {
    testsupport::PtyPair a, b;
    // The seeded "old" item has number 1, but its text reads as 0. It would therefore fail the
    // number check below if EnumComPorts kept it rather than refilling the list.
    std::vector<transport::PortListItem> list{{"old", 1, ""}};
    ASSERT_TRUE(transport::LinkSettings::EnumComPorts(list));
    std::vector<std::string> texts;
    for (const auto& item : list) {
        texts.push_back(item.text);
        EXPECT_EQ(transport::PortNumberOf(item.text), item.number) << item.text;
    }
    EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
    // The path followed by " (" must begin exactly one entry, so each null-modem pair is listed
    // once.
    for (const testsupport::PtyPair* pair : {&a, &b}) {
        const std::string name = pair->path() + " (";
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(name, 0) == 0; }), 1)
            << name;
    }
}
#else
TEST(ConnParams, PortListHasAnAliasedPseudoTerminalSortedAsText) {
    testsupport::PtyPair a, b;
    // Two aliases in one folder, numbered 210 and 202. Only these two are collected from the list,
    // which may hold other ports as well.
    testsupport::ComAlias alias(210, a.path());
    // A second alias in the same folder (the fixture points the roots there).
    std::filesystem::create_symlink(b.path(), alias.Folder() + "/COM202");
    std::vector<transport::PortListItem> list{{"old", 1, ""}};
    ASSERT_TRUE(transport::LinkSettings::EnumComPorts(list));
    std::vector<std::string> texts;
    for (const auto& item : list) {
        if (item.number == 210 || item.number == 202) texts.push_back(item.text);
    }
    // Text order, as the dialog has always shown them: COM202 before COM210.
    ASSERT_EQ(texts.size(), 2u);
    // Entries read "COMn (target path)". As text, "COM202" sorts before "COM210".
    EXPECT_EQ(texts[0], "COM202 (" + b.path() + ")");
    EXPECT_EQ(texts[1], "COM210 (" + a.path() + ")");
    for (const auto& item : list) EXPECT_EQ(transport::PortNumberOf(item.text), item.number) << item.text;
}
#endif

}  // namespace
