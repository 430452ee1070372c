// The bridge's config file: the documented shape, defaults, and every way a
// config the bridge cannot run with is refused with the place named.
#include "bridge/bridge_config.h"

#include <gtest/gtest.h>

#include "settings/fast_ini_file.h"
#include "support/temp_dir.h"

namespace {

bool Read(const std::string& text, bridge::BridgeConfig& config, std::string& error) {
    testsupport::TempDir dir;
    dir.write("bridge.ini", text);
    return bridge::LoadBridgeConfig(dir.file("bridge.ini"), config, error);
}

TEST(BridgeConfigTest, TheDocumentedShapeReadsWithItsDefaults) {
    bridge::BridgeConfig config;
    std::string error;
    ASSERT_TRUE(Read("[Broker]\nHost=127.0.0.1\nPort=1883\n"
                     "[Line1]\nType=2\nTcpAdr=127.0.0.1\nTcpPort=4001\nControllers=1,5,9\nName5=Кухня\n"
                     "[Line2]\nType=1\nComPort=3\nTimeout=300\nControllers= 7 \n",
                     config, error))
        << error;
    EXPECT_EQ(config.broker.host, "127.0.0.1");
    EXPECT_EQ(config.broker.port, 1883);
    EXPECT_EQ(config.broker.baseTopic, "brenvolt");
    EXPECT_EQ(config.broker.discoveryPrefix, "homeassistant");
    EXPECT_TRUE(config.broker.caFile.empty());
    EXPECT_EQ(config.broker.clientId.rfind("brenvolt-bridge", 0), 0u) << config.broker.clientId;
    EXPECT_EQ(config.broker.clientId.find_first_of("/+#"), std::string::npos) << config.broker.clientId;
    ASSERT_EQ(config.lines.size(), 2u);
    const bridge::LineConfig& tcp = config.lines[0];
    EXPECT_EQ(tcp.section, "Line1");
    EXPECT_EQ(tcp.port.type, SerialPort::kTcp);
    EXPECT_EQ(tcp.port.tcpAddress, "127.0.0.1");
    EXPECT_EQ(tcp.port.tcpPort, 4001);
    EXPECT_EQ(tcp.controllers,
              (std::vector<bridge::ControllerConfig>{{1, ""}, {5, "Кухня"}, {9, ""}}));
    const bridge::LineConfig& com = config.lines[1];
    EXPECT_EQ(com.port.type, SerialPort::kCom);
    EXPECT_EQ(com.port.comPort, 3);
    EXPECT_EQ(com.port.timeout, 300u);
    EXPECT_EQ(com.controllers, (std::vector<bridge::ControllerConfig>{{7, ""}}));

    ASSERT_TRUE(Read("[Broker]\nUser=ha\nPassword=s3cret\nCaFile=/etc/ca.pem\nBaseTopic=site/7\n"
                     "DiscoveryPrefix=ha\n[Line1]\nType=2\nTcpAdr=gw\nControllers=2\n",
                     config, error))
        << error;
    EXPECT_EQ(config.broker.password, "s3cret");
    EXPECT_EQ(config.broker.baseTopic, "site/7");
    EXPECT_EQ(config.broker.discoveryPrefix, "ha");
    const std::string shown = bridge::DescribeBroker(config.broker);
    EXPECT_EQ(shown, "ha@127.0.0.1:1883 (TLS)");
    EXPECT_EQ(shown.find("s3cret"), std::string::npos);
}

TEST(BridgeConfigTest, ConfigsTheBridgeCannotRunWithAreRefusedWithThePlaceNamed) {
    const std::string line = "[Line1]\nType=2\nTcpAdr=gw\nControllers=1\n";
    struct Case {
        std::string text;
        const char* mentions;
    };
    const Case cases[] = {
        {"[Broker]\nHost=h\n", "no line"},
        {"[Broker]\nPort=0\n" + line, "[Broker] Port"},
        {"[Broker]\nPort=70000\n" + line, "[Broker] Port"},
        {"[Broker]\nBaseTopic=a/#\n" + line, "[Broker] BaseTopic"},
        {"[Broker]\nBaseTopic=/a\n" + line, "[Broker] BaseTopic"},
        {"[Broker]\nDiscoveryPrefix=\n" + line, "[Broker] DiscoveryPrefix"},
        {"[Broker]\nClientId=a/b\n" + line, "[Broker] ClientId"},
        {"[Line1]\nTcpAdr=gw\nControllers=1\n", "[Line1] Type"},
        {"[Line1]\nType=2\nControllers=1\nTcpAdr= \n", "[Line1] TcpAdr"},
        {"[Line1]\nType=2\nTcpAdr=gw\nTcpPort=x\nControllers=1\n", "[Line1] TcpPort"},
        {"[Line1]\nType=1\nComPort=0\nControllers=1\n", "[Line1] ComPort"},
        {"[Line1]\nType=2\nTcpAdr=gw\n", "[Line1] Controllers"},
        {"[Line1]\nType=2\nTcpAdr=gw\nControllers=1,248\n", "'248'"},
        {"[Line1]\nType=2\nTcpAdr=gw\nControllers=1,,2\n", "''"},
        {"[Line3]\nType=2\nTcpAdr=gw\nControllers=4,4\n", "[Line3] Controllers: address 4 is given twice"},
    };
    for (const Case& c : cases) {
        bridge::BridgeConfig config;
        std::string error;
        EXPECT_FALSE(Read(c.text, config, error)) << c.text;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << "error: " << error;
    }
    bridge::BridgeConfig config;
    std::string error;
    EXPECT_FALSE(bridge::LoadBridgeConfig("/nonexistent/bridge.ini", config, error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

}  // namespace
