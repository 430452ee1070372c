// brenvoltctl flash --addresses as a process against three stand-in
// controllers on one line (1, 5, 9): the update of all of them with one
// already current, a failed block that stops the line, the refusal while a
// boot loader answers, and the safety refusals that go on with the next.
#include "brenvoltctl_fixture.h"

#include <functional>
#include <map>

namespace {

using namespace ctltest;

constexpr std::uint16_t kPackageVersion = 0x0205;  // 2.5; the controllers run 1.4

class CtlLineFlashTest : public CtlTest {
protected:
    void SetUp() override {
        CtlTest::SetUp();
        StartLine();
        image = testsupport::SampleImage({.length = 6144, .version = kPackageVersion});
        files.write("update.fenk", testsupport::PackageBytes(image));
        package = files.file("update.fenk");
    }

    // A fresh line of three, factory firmware 1.4 on each.
    void StartLine() {
        sim::SimulatorConfig config;
        config.address = 1;
        config.moreAddresses = {5, 9};
        StartSim(std::move(config));
    }

    // A short reply time-out: a silent boot-loader ping costs that much.
    Result Flash(std::vector<std::string> args) {
        args.insert(args.begin(), {"--timeout", "200", "flash", package});
        return Run(args);
    }

    // The "controllers" of a --json run, by address.
    static std::map<int, JsonValue> Controllers(const Result& r) {
        std::map<int, JsonValue> byAddress;
        const JsonValue json = Json(r.out);
        for (const JsonValue& c : json["controllers"].items) byAddress[static_cast<int>(c["address"].Int())] = c;
        return byAddress;
    }

    std::uint16_t VersionOf(std::size_t unit) { return controller->StateRegs(unit)[SoftVersion]; }

    testsupport::TempDir files;
    std::vector<std::uint8_t> image;
    std::string package;
};

TEST_F(CtlLineFlashTest, UpdatesEveryControllerOfTheLineAndSkipsTheOneAlreadyCurrent) {
    ASSERT_TRUE(controller->InstallFirmware(image, 2));
    ASSERT_EQ(VersionOf(2), kPackageVersion);

    const Result r = Flash({"--json", "--addresses", "1,5,9"});
    ASSERT_EQ(r.status, 0) << Describe(r) << r.out;
    EXPECT_TRUE(PythonAccepts(r.out));
    const JsonValue json = Json(r.out);
    EXPECT_TRUE(json["ok"].flag);
    EXPECT_EQ(json["version"].text, "2.5");
    auto c = Controllers(r);
    ASSERT_EQ(c.size(), 3u);
    for (int address : {1, 5}) {
        EXPECT_EQ(c[address]["result"].text, "updated") << address << ": " << c[address]["text"].text;
        EXPECT_EQ(c[address]["before"].text, "1.4");
        EXPECT_EQ(c[address]["after"].text, "2.5");
    }
    EXPECT_EQ(c[5]["serial"].Int(), sim::kDefaultSerialNumber + 1);
    EXPECT_EQ(c[9]["result"].text, "already current");
    EXPECT_EQ(c[9]["after"].type, JsonValue::Type::kNull) << "nothing was read back from a controller left alone";
    for (std::size_t unit = 0; unit < 3; ++unit) {
        EXPECT_EQ(VersionOf(unit), kPackageVersion) << unit;
        EXPECT_FALSE(controller->InBootLoader(unit)) << unit;
    }
    EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;

    // Again as a table for people: every one current now, nothing restarted.
    const Result again = Flash({"--addresses", "9,1,5"});
    ASSERT_EQ(again.status, 0) << Describe(again);
    std::istringstream lines(again.out);
    std::string header, row;
    std::getline(lines, header);
    EXPECT_EQ(header.rfind("Address  Serial    Before  After  Result", 0), 0u) << again.out;
    for (const char* address : {"9 ", "1 ", "5 "}) {
        ASSERT_TRUE(std::getline(lines, row)) << again.out;
        EXPECT_EQ(row.rfind(address, 0), 0u) << "in the order given: " << row;
        EXPECT_NE(row.find("already current"), std::string::npos) << row;
    }
}

TEST_F(CtlLineFlashTest, AFailedBlockLeavesItsControllerInItsBootLoaderAndTheLineRefusesMore) {
    controller->SetRefuseBlocks(true, 1);
    const std::vector<std::uint8_t> ninth = controller->FlashImage(2);

    const Result r = Flash({"--addresses", "1,5,9"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    const auto rowOf = [&](const Result& run, const std::string& address) {
        const std::size_t at = run.out.find("\n" + address + " ");
        return at == std::string::npos ? std::string() : run.out.substr(at + 1, run.out.find('\n', at + 1) - at - 1);
    };
    EXPECT_NE(rowOf(r, "1").find("updated"), std::string::npos) << r.out;
    const std::string five = rowOf(r, "5");
    EXPECT_NE(five.find("failed"), std::string::npos) << r.out;
    EXPECT_NE(five.find("block 1 of 48"), std::string::npos) << five;
    EXPECT_NE(five.find("refused by the boot loader; left in its boot loader"), std::string::npos) << five;
    EXPECT_NE(rowOf(r, "9").find("not started"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Stopped: controller 5 (S/N 21050043) was left in its boot loader"), std::string::npos)
        << r.out;
    EXPECT_TRUE(controller->InBootLoader(1));
    EXPECT_FALSE(controller->InBootLoader(2));
    EXPECT_EQ(controller->FlashImage(2), ninth) << "9 untouched";
    EXPECT_EQ(VersionOf(2), sim::kDefaultSoftVersion);

    // While 5's boot loader answers, nothing is restarted on top of it.
    const Result busy = Flash({"--json", "--addresses", "9,1"});
    EXPECT_EQ(busy.status, 1) << Describe(busy);
    const JsonValue json = Json(busy.out);
    EXPECT_FALSE(json["ok"].flag);
    EXPECT_EQ(json["stop_reason"].text, "a boot loader already answers on the line");
    for (auto& [address, c] : Controllers(busy)) EXPECT_EQ(c["result"].text, "boot loader busy") << address;
    EXPECT_FALSE(controller->InBootLoader(2));
    EXPECT_FALSE(controller->InBootLoader(0));

    // Its flash programs again: a new run finishes 5 where it was left, once
    // its boot loader is the one being updated (the single-controller flash).
    controller->SetRefuseBlocks(false, 1);
    const Result single = Run({"--timeout", "200", "flash", package});
    ASSERT_EQ(single.status, 0) << Describe(single);
}

TEST_F(CtlLineFlashTest, AnUnsafeControllerIsNotRestartedAndTheNextIsUpdated) {
    struct Case {
        const char* name;
        std::function<void(sim::Simulator&)> make;
        const char* says;
    };
    const Case cases[] = {
        {"leak", [](sim::Simulator& s) { s.TripSensor(3, 0); }, "leak on sensor 3: not restarted"},
        // The valves take seconds to close: they are still on their way.
        {"valves", [](sim::Simulator& s) {
             const simtest::Client client = simtest::ConnectTcp(s.TcpPort());
             const simtest::Bytes close = simtest::WriteRequest(1, ValveCmd, 1);
             EXPECT_EQ(client.Exchange(close, 8), close);
         },
         "valve 1 moving; valve 2 moving: not restarted"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StartLine();
        k.make(*controller);
        const Result r = Flash({"--json", "--addresses", "1,5"});
        EXPECT_EQ(r.status, 1) << Describe(r);
        auto c = Controllers(r);
        EXPECT_EQ(c[1]["result"].text, "unsafe");
        EXPECT_EQ(c[1]["text"].text, k.says);
        EXPECT_EQ(c[5]["result"].text, "updated") << c[5]["text"].text;
        EXPECT_EQ(VersionOf(0), sim::kDefaultSoftVersion);
        EXPECT_EQ(VersionOf(1), kPackageVersion);
    }
}

}  // namespace
