// The bridge's config file: the documented shape, defaults, and every way a
// config the bridge cannot run with is refused with the place named.
#include "bridge/bridge_config.h"

#include <gtest/gtest.h>

#include "settings/ini_document.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace {

// Writes the text into a fresh temporary folder and loads it through the real loader, so each call
// sees only its own file.
bool Read(const std::string& text, bridge::BridgeConfig& config, std::string& error) {
    testsupport::TempDir dir;
    dir.write("bridge.ini", text);
    return bridge::LoadBridgeConfig(dir.file("bridge.ini"), config, error);
}

TEST(BridgeConfigTest, TheDocumentedShapeReadsWithItsDefaults) {
    bridge::BridgeConfig config;
    std::string error;
    // Line2's " 7 " checks that spaces around a controller address are dropped.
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
    // The default client id must start with the bridge prefix and contain none of the MQTT
    // separator or wildcard characters.
    EXPECT_EQ(config.broker.clientId.rfind("brenvolt-bridge", 0), 0u) << config.broker.clientId;
    EXPECT_EQ(config.broker.clientId.find_first_of("/+#"), std::string::npos) << config.broker.clientId;
    ASSERT_EQ(config.lines.size(), 2u);
    const bridge::LineConfig& tcp = config.lines[0];
    EXPECT_EQ(tcp.section, "Line1");
    EXPECT_EQ(tcp.port.type, transport::LinkSettings::kTcp);
    EXPECT_EQ(tcp.port.tcpAddress, "127.0.0.1");
    EXPECT_EQ(tcp.port.tcpPort, 4001);
    // Names attach by address: Name5 names only controller 5, and controllers without a Name key
    // get an empty name, in the order listed.
    EXPECT_EQ(tcp.controllers,
              (std::vector<bridge::ControllerConfig>{{1, ""}, {5, "Кухня"}, {9, ""}}));
    const bridge::LineConfig& com = config.lines[1];
    EXPECT_EQ(com.port.type, transport::LinkSettings::kCom);
    EXPECT_EQ(com.port.comPort, 3);
    EXPECT_EQ(com.port.timeout, 300u);
    EXPECT_EQ(com.controllers, (std::vector<bridge::ControllerConfig>{{7, ""}}));

    // The same config object is reused. The second read replaces broker values from the first and
    // leaves forgetAfterDays at its default 0.
    ASSERT_TRUE(Read("[Broker]\nUser=ha\nPassword=s3cret\nBaseTopic=site/7\n"
                     "DiscoveryPrefix=ha\n[Line1]\nType=2\nTcpAdr=gw\nControllers=2\n",
                     config, error))
        << error;
    EXPECT_EQ(config.broker.password, "s3cret");
    EXPECT_EQ(config.broker.baseTopic, "site/7");
    EXPECT_EQ(config.broker.discoveryPrefix, "ha");
    EXPECT_EQ(config.forgetAfterDays, 0u);
    // The description shows user@host:port and must never contain the password.
    const std::string shown = bridge::DescribeBroker(config.broker);
    EXPECT_EQ(shown, "ha@127.0.0.1:1883");
    EXPECT_EQ(shown.find("s3cret"), std::string::npos);
    // ForgetAfterDays=30 is accepted. Together with the refusals of -1 and 3651 below, this
    // brackets the accepted range.
    ASSERT_TRUE(Read("[Bridge]\nForgetAfterDays=30\n[Line1]\nType=2\nTcpAdr=gw\nControllers=2\n", config, error))
        << error;
    EXPECT_EQ(config.forgetAfterDays, 30u);
}

TEST(BridgeConfigTest, ConfigsTheBridgeCannotRunWithAreRefusedWithThePlaceNamed) {
    // A valid line is appended to the broker cases, so the refusal can only come from the key
    // under test.
    const std::string line = "[Line1]\nType=2\nTcpAdr=gw\nControllers=1\n";
    struct Case {
        std::string text;
        const char* mentions;
    };
    // Each case pairs text that must be refused with a fragment the error must contain: the
    // section and key, or the offending value in quotes.
    const Case cases[] = {
        {"[Broker]\nHost=h\n", "no line"},
        {"[Broker]\nPort=0\n" + line, "[Broker] Port"},
        {"[Broker]\nPort=70000\n" + line, "[Broker] Port"},
        {"[Broker]\nBaseTopic=a/#\n" + line, "[Broker] BaseTopic"},
        {"[Broker]\nBaseTopic=/a\n" + line, "[Broker] BaseTopic"},
        {"[Broker]\nDiscoveryPrefix=\n" + line, "[Broker] DiscoveryPrefix"},
        {"[Broker]\nClientId=a/b\n" + line, "[Broker] ClientId"},
        {"[Broker]\nClientId=a\x1b" "b\n" + line, "[Broker] ClientId: a name without control characters"},
        {"[Broker]\nBaseTopic=site\x01" "7\n" + line, "[Broker] BaseTopic: a topic without control characters"},
        {"[Broker]\nBaseTopic=$SYS/brenvolt\n" + line, "[Broker] BaseTopic: a topic that does not start with $"},
        {"[Broker]\nDiscoveryPrefix=home\tassistant\n" + line, "[Broker] DiscoveryPrefix: a topic without control"},
        {"[Broker]\nDiscoveryPrefix=$ha\n" + line, "[Broker] DiscoveryPrefix: a topic that does not start with $"},
        {"[Line1]\nTcpAdr=gw\nControllers=1\n", "[Line1] Type"},
        {"[Line1]\nType=2\nControllers=1\nTcpAdr= \n", "[Line1] TcpAdr"},
        {"[Line1]\nType=2\nTcpAdr=gw\nTcpPort=x\nControllers=1\n", "[Line1] TcpPort"},
        {"[Line1]\nType=1\nComPort=0\nControllers=1\n", "[Line1] ComPort"},
        {"[Line1]\nType=2\nTcpAdr=gw\n", "[Line1] Controllers"},
        {"[Line1]\nType=2\nTcpAdr=gw\nControllers=1,248\n", "'248'"},
        {"[Line1]\nType=2\nTcpAdr=gw\nControllers=1,,2\n", "''"},
        {"[Line3]\nType=2\nTcpAdr=gw\nControllers=4,4\n", "[Line3] Controllers: address 4 is given twice"},
        {"[Bridge]\nForgetAfterDays=-1\n" + line, "[Bridge] ForgetAfterDays: days from 0"},
        {"[Bridge]\nForgetAfterDays=3651\n" + line, "[Bridge] ForgetAfterDays"},
    };
    // A fresh config and error for each case, so a partial load from one case cannot affect the
    // next.
    for (const Case& c : cases) {
        bridge::BridgeConfig config;
        std::string error;
        EXPECT_FALSE(Read(c.text, config, error)) << c.text;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << "error: " << error;
    }
    // What stands where the config file should be, by what it is.
    testsupport::TempDir dir;
    // Valid content is padded past 1 MB, so only its size can cause the refusal.
    dir.write("huge.ini", "[Line1]\nType=2\nTcpAdr=gw\nControllers=1\n" + std::string(1024 * 1024, ';'));
    // Each non-file path is refused with an exact message that repeats the path as given.
    const std::pair<std::string, std::string> files[] = {
        {"/nonexistent/bridge.ini", "config file /nonexistent/bridge.ini is missing"},
        {dir.path(), "config file " + dir.path() + " is a folder"},
        {"/dev/zero", "config file /dev/zero is not a regular file"},
        {dir.file("huge.ini"), "config file " + dir.file("huge.ini") + " is larger than 1024 KB"},
    };
    for (const auto& [path, says] : files) {
        bridge::BridgeConfig config;
        std::string error;
        EXPECT_FALSE(bridge::LoadBridgeConfig(path, config, error));
        EXPECT_EQ(error, says);
    }
}

TEST(BridgeConfigTest, AFileInWindowsCyrillicReadsAsTheProgramsReadTheirs) {
    bridge::BridgeConfig config;
    std::string error;
    // "Кухня" and "Ванная" in Windows-1251, as Notepad on a Russian Windows saves them.
    ASSERT_TRUE(Read("[Broker]\nUser=\xC4\xEE\xEC\n[Line1]\nType=2\nTcpAdr=gw\nControllers=1,5\n"
                     "Name1=\xCA\xF3\xF5\xED\xFF\nName5=\xC2\xE0\xED\xED\xE0\xFF\n",
                     config, error))
        << error;
    ASSERT_EQ(config.lines.size(), 1u);
    EXPECT_EQ(config.lines[0].controllers,
              (std::vector<bridge::ControllerConfig>{{1, "Кухня"}, {5, "Ванная"}}));
    EXPECT_EQ(config.broker.user, "Дом");
    // The same in UTF-8 behind a byte-order mark.
    ASSERT_TRUE(Read("\xEF\xBB\xBF[Line1]\nType=2\nTcpAdr=gw\nControllers=1\nName1=Кухня\n", config, error))
        << error;
    EXPECT_EQ(config.lines.at(0).controllers, (std::vector<bridge::ControllerConfig>{{1, "Кухня"}}));
}

// CaFile, and CertFile with KeyFile for a broker that asks for the client's
// certificate: checked at start, so that a file TLS cannot use is refused
// once with its reason instead of failing every connection attempt.
TEST(BridgeConfigTest, TlsFilesTheBridgeCannotUseAreRefusedWithTheKeyNamed) {
    // TLS files are made with openssl at test time, so the test is skipped where openssl is
    // missing.
    if (!testsupport::TestCertificates::Available()) GTEST_SKIP() << "openssl is not installed";
    testsupport::TestCertificates certs;
    std::string error;
    ASSERT_TRUE(certs.Make(error)) << error;
    // A certificate wrapper around content that is not a certificate, and an empty file; both must
    // be reported as holding no certificate.
    certs.Dir().write("garbage.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
    certs.Dir().write("empty.pem", "");
    const std::string line = "[Line1]\nType=2\nTcpAdr=gw\nControllers=1\n";
    // Builds a config with a valid CaFile, the given extra keys and one valid line.
    const auto tls = [&](const std::string& keys) { return "[Broker]\nCaFile=" + certs.File("ca.crt") + "\n" + keys + line; };

    bridge::BridgeConfig config;
    ASSERT_TRUE(Read(tls("CertFile=" + certs.File("client.crt") + "\nKeyFile=" + certs.File("client.key") + "\n"),
                     config, error))
        << error;
    EXPECT_EQ(config.broker.certFile, certs.File("client.crt"));
    EXPECT_EQ(config.broker.keyFile, certs.File("client.key"));
    // With no user set, the description omits the user part and marks TLS.
    EXPECT_EQ(bridge::DescribeBroker(config.broker), "127.0.0.1:1883 (TLS)");

    struct Case {
        std::string text;
        std::string mentions;
    };
    // Covers the CA file's kind and content, and client certificate and key files that are missing
    // one half, given without a CaFile, unreadable or mismatched.
    const Case cases[] = {
        {"[Broker]\nCaFile=" + certs.Dir().path() + "\n" + line, "[Broker] CaFile: " + certs.Dir().path() + " is a folder"},
        {"[Broker]\nCaFile=" + certs.File("none.pem") + "\n" + line, "[Broker] CaFile: " + certs.File("none.pem") + " is missing"},
        {"[Broker]\nCaFile=" + certs.File("garbage.pem") + "\n" + line, "[Broker] CaFile: " + certs.File("garbage.pem") + " holds no certificate"},
        {"[Broker]\nCaFile=" + certs.File("empty.pem") + "\n" + line, "[Broker] CaFile: " + certs.File("empty.pem") + " holds no certificate"},
        {"[Broker]\nCaFile=" + certs.File("ca.key") + "\n" + line, "[Broker] CaFile: " + certs.File("ca.key") + " holds no certificate"},
        {"[Broker]\nCaFile=/dev/zero\n" + line, "[Broker] CaFile: /dev/zero is not a regular file"},
        {tls("CertFile=" + certs.File("client.crt") + "\n"), "[Broker] KeyFile: the client certificate's key"},
        {tls("KeyFile=" + certs.File("client.key") + "\n"), "[Broker] CertFile: the client certificate"},
        {"[Broker]\nCertFile=" + certs.File("client.crt") + "\nKeyFile=" + certs.File("client.key") + "\n" + line,
         "[Broker] CaFile: TLS"},
        {tls("CertFile=" + certs.File("garbage.pem") + "\nKeyFile=" + certs.File("client.key") + "\n"),
         "[Broker] CertFile: " + certs.File("garbage.pem") + " holds no certificate"},
        {tls("CertFile=" + certs.File("client.crt") + "\nKeyFile=" + certs.File("client.crt") + "\n"),
         "[Broker] KeyFile: " + certs.File("client.crt") + " holds no private key"},
        {tls("CertFile=" + certs.File("client.crt") + "\nKeyFile=" + certs.File("server.key") + "\n"),
         "[Broker] KeyFile: " + certs.File("server.key") + " is not the key of " + certs.File("client.crt")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Read(c.text, config, error)) << c.text;
        // On failure, the expected fragment is printed next to the actual error.
        EXPECT_NE(error.find(c.mentions), std::string::npos) << "error: " << error << "\nwanted: " << c.mentions;
    }
}

}  // namespace
