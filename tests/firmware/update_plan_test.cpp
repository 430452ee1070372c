// The plan before an update is written: which files go ahead, the message of
// those that do not, the wire image and the questions in their order.
#include "firmware/update_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/device_constants.h"
#include "protocol/scrambler.h"
#include "support/firmware_image.h"
#include "support/temp_dir.h"

using namespace firmware;
using namespace protocol;

namespace {

using testsupport::SampleFirmware;
using testsupport::SampleInfo;

TEST(UpdatePlanTest, FilesThatGoAheadAndThoseRefusedBeforeTheLineIsTouched) {
    testsupport::TempDir dir;
    const std::vector<std::uint8_t> image = testsupport::SampleImage();
    const std::vector<std::uint8_t> tooLarge = testsupport::SampleImage(SampleFirmware{.length = 28672});
    dir.write("fw.fenk", testsupport::PackageBytes(image));
    dir.write("fw.hex", testsupport::FirmwareHex(image));
    dir.write("large.fenk", testsupport::PackageBytes(tooLarge));
    dir.write("broken.fenk", testsupport::PackageBytes(image, {.signature = "FUNK"}));

    struct Case {
        const char* name;
        std::string error;  // "" when the plan goes ahead
    };
    const std::string large = dir.file("large.fenk");
    const std::vector<Case> cases = {
        {"fw.fenk", ""},
        {"fw.hex", ""},
        // The size is checked after the preparation, with the file's name.
        {"large.fenk", "Не удалось обновить ПО ...\nОбраз ПО занимает 28672 байт, а в контроллер помещается не более "
                       "27648 байт (файл \"" + large + "\")."},
        // A failed preparation gives its own message unchanged.
        {"broken.fenk", PrepareImage(dir.file("broken.fenk")).message},
        {"missing.fenk", "Не удалось открыть файл \"" + dir.file("missing.fenk") + "\" для чтения ..."},
    };
    // The damaged package must really fail, or its row would pass as one that goes ahead.
    ASSERT_NE(cases[3].error, "");
    for (const Case& c : cases) {
        const UpdatePlan plan = PlanUpdate(dir.file(c.name));
        EXPECT_EQ(plan.path, dir.file(c.name)) << c.name;
        EXPECT_EQ(plan.error, c.error) << c.name;
        EXPECT_EQ(plan.Ok(), c.error.empty()) << c.name;
        if (!plan.Ok()) {
            EXPECT_TRUE(plan.wire.empty()) << c.name;
            // Nothing is asked about a file that will not be written.
            EXPECT_TRUE(plan.Questions(SampleInfo({.hwId = 9}), true).empty()) << c.name;
            continue;
        }
        // The wire carries the prepared image scrambled for the boot loader:
        // descrambled, it is the image itself, record completed.
        std::vector<std::uint8_t> plain = plan.wire;
        Scramble(plain.data(), plain.size(), protocol::DeviceSeed);
        EXPECT_EQ(plain, plan.prepared.image) << c.name;
        EXPECT_NE(plan.wire, plan.prepared.image) << c.name;
        EXPECT_EQ(plan.ImageInfo().hwId, 7u) << c.name;
        EXPECT_EQ(plan.ImageInfo().ver, 0x0203) << c.name;
    }
}

TEST(UpdatePlanTest, QuestionsAgainstTheInstalledRecordInTheirOrder) {
    testsupport::TempDir dir;
    dir.write("fw.fenk", testsupport::PackageBytes(testsupport::SampleImage()));  // board 7, version 2.3
    const UpdatePlan plan = PlanUpdate(dir.file("fw.fenk"));
    ASSERT_TRUE(plan.Ok()) << plan.error;
    const std::string board = "Файл \"" + dir.file("fw.fenk") +
                              "\" содержит обновление для другой версии платы (7)! После обновления устройство будет "
                              "неработоспособно !\n Хотите продолжить?";
    const std::string older = "Действительно записать обновление версии 2.3 вместо 3.0 ?";
    using K = UpdateQuestion::Kind;
    struct Case {
        const char* name;
        DeviceRecord installed;
        bool known;
        std::vector<UpdateQuestion> expected;
    };
    const std::vector<Case> cases = {
        {"no record reported", SampleInfo({.version = 0x0300, .hwId = 9}), false, {}},
        {"same board, newer image", SampleInfo({.version = 0x0202, .hwId = 7}), true, {}},
        {"older image", SampleInfo({.version = 0x0300, .hwId = 7}), true, {{K::kOlderVersion, older}}},
        {"other board and older: board first", SampleInfo({.version = 0x0300, .hwId = 9}), true,
         {{K::kOtherBoard, board}, {K::kOlderVersion, older}}},
    };
    for (const Case& c : cases) EXPECT_EQ(plan.Questions(c.installed, c.known), c.expected) << c.name;
    EXPECT_EQ(plan.NotStartedMessage(), "Не удалось запустить обновление из Файла \"" + dir.file("fw.fenk") + "\"");
}

}  // namespace
