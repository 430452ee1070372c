// The commented sample configuration the package installs: the bridge reads
// it as it stands, and each key shown commented out works once uncommented.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "bridge/bridge_config.h"
#include "transport/link_settings.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace {

// The sample is read from the source tree in binary, so its bytes stay as installed. A missing
// file yields an empty string, which the first test rejects.
std::string Sample() {
    std::ifstream in(BRENVOLT_SOURCE_DIR "/packaging/bridge.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// LoadBridgeConfig reads from a path, so the text is written to a temporary file first.
bool Load(const std::string& text, bridge::BridgeConfig& config, std::string& error) {
    testsupport::TempDir dir;
    dir.write("bridge.ini", text);
    return bridge::LoadBridgeConfig(dir.file("bridge.ini"), config, error);
}

TEST(SampleConfigTest, ReadsAsItStands) {
    const std::string text = Sample();
    ASSERT_FALSE(text.empty());
    bridge::BridgeConfig config;
    std::string error;
    ASSERT_TRUE(Load(text, config, error)) << error;
    EXPECT_EQ(config.broker.host, "127.0.0.1");
    EXPECT_EQ(config.broker.port, 1883);
    EXPECT_TRUE(config.broker.user.empty());
    EXPECT_TRUE(config.broker.password.empty());
    EXPECT_TRUE(config.broker.caFile.empty());
    EXPECT_EQ(config.broker.baseTopic, "brenvolt");
    EXPECT_EQ(config.broker.discoveryPrefix, "homeassistant");

    // The sample holds two lines: a TCP one with three controllers, then a COM one with a single
    // controller.
    ASSERT_EQ(config.lines.size(), 2u);
    const bridge::LineConfig& tcp = config.lines[0];
    EXPECT_EQ(tcp.port.type, transport::LinkSettings::kTcp);
    EXPECT_EQ(tcp.port.tcpAddress, "192.168.1.50");
    EXPECT_EQ(tcp.port.tcpPort, 4001);
    EXPECT_EQ(tcp.port.timeout, 200u);
    ASSERT_EQ(tcp.controllers.size(), 3u);
    EXPECT_EQ(tcp.controllers[1].address, 5);
    EXPECT_EQ(tcp.controllers[1].name, "Ванная");
    const bridge::LineConfig& com = config.lines[1];
    EXPECT_EQ(com.port.type, transport::LinkSettings::kCom);
    EXPECT_EQ(com.port.comPort, 33);
    ASSERT_EQ(com.controllers.size(), 1u);
    EXPECT_EQ(com.controllers[0].name, "Подвал");
}

// The TLS files are loaded at start: the test's own certificates stand in
// for the paths the sample shows.
TEST(SampleConfigTest, EveryCommentedKeyWorksUncommented) {
    if (!testsupport::TestCertificates::Available()) GTEST_SKIP() << "openssl is not installed";
    testsupport::TestCertificates certs;
    std::string error;
    ASSERT_TRUE(certs.Make(error)) << error;
    std::string text = Sample();
    const std::pair<const char*, std::string> files[] = {
        {"CaFile", certs.File("ca.crt")}, {"CertFile", certs.File("client.crt")}, {"KeyFile", certs.File("client.key")}};
    // Each of these keys must appear in the sample as a line starting with a semicolon and a
    // space.
    for (const char* key :
         {"ClientId", "User", "Password", "CaFile", "CertFile", "KeyFile", "BaseTopic", "DiscoveryPrefix",
          "ForgetAfterDays"}) {
        const std::string commented = std::string("\n; ") + key + "=";
        const std::size_t at = text.find(commented);
        ASSERT_NE(at, std::string::npos) << key << " is not in the sample";
        // Erasing the two characters after the newline removes the semicolon and the space. For
        // "\n; User=" found at at, positions at+1 and at+2 go, and "User=" then starts at at+1.
        text.erase(at + 1, 2);
        for (const auto& [fileKey, path] : files) {
            if (std::string(key) != fileKey) continue;
            // After the uncommenting, the value starts past the key and '='. For CaFile that is
            // at+1+6+1 = at+8, and the rest of that line becomes the test certificate's path.
            const std::size_t value = at + 1 + std::string(key).size() + 1;
            text.replace(value, text.find('\n', value) - value, path);
        }
    }
    bridge::BridgeConfig config;
    ASSERT_TRUE(Load(text, config, error)) << error;
    EXPECT_EQ(config.broker.clientId, "brenvolt-bridge-site1");
    EXPECT_EQ(config.broker.user, "brenvolt");
    EXPECT_EQ(config.broker.password, "change-me");
    EXPECT_EQ(config.broker.caFile, certs.File("ca.crt"));
    EXPECT_EQ(config.broker.certFile, certs.File("client.crt"));
    EXPECT_EQ(config.broker.keyFile, certs.File("client.key"));
    EXPECT_EQ(config.broker.baseTopic, "brenvolt");
    EXPECT_EQ(config.broker.discoveryPrefix, "homeassistant");
    // Uncommented, ForgetAfterDays still gives 0, which ToForget treats as no limit.
    EXPECT_EQ(config.forgetAfterDays, 0u);
}

}  // namespace
