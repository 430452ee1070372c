// Image preparation from update packages, Intel HEX files and plain images:
// every check with its message, the completion of HEX images, the scrambling
// for the boot loader and the package builder.
#include "firmware/package.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/device_constants.h"
#include "support/firmware_image.h"
#include "support/temp_dir.h"
#include "protocol/scrambler.h"

using namespace firmware;
using namespace protocol;
using testsupport::PackageBytes;
using testsupport::PackageFields;
using testsupport::SampleImage;

namespace {

// Messages quote the path in double quotes.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The start of a sample image, its words made to add up to 0 again, so that
// only the length is wrong with it.
std::vector<std::uint8_t> CutImage(std::size_t n) {
    // The word at byte 512 is zeroed, then set to the two's complement of the remaining sum, so
    // the words of the n bytes add up to 0 again.
    auto image = SampleImage({.length = 2048});
    image.resize(n);
    testsupport::PutWord(image, 512, 0);
    testsupport::PutWord(image, 512, 0u - WordSum(image.data(), n));
    return image;
}

// WordSum over four bytes reads the single 32-bit word at `at`.
std::uint32_t WordAt(const std::vector<std::uint8_t>& image, std::size_t at) {
    return WordSum(image.data() + at, 4);
}

// Each test gets its own temporary folder.
class PackageTest : public ::testing::Test {
protected:
    // Writes `bytes` as `name` and prepares an image from it.
    PreparedImage Prepare(const std::string& name, const std::string& bytes) {
        dir.write(name, bytes);
        return PrepareImage(dir.file(name));
    }

    testsupport::TempDir dir;
};

TEST_F(PackageTest, PackageGivesItsImageAsItStands) {
    // A package returns its image unchanged, the extension is matched without regard to case,
    // bytes past the declared length are ignored, and a UTF-8 Cyrillic name opens too.
    const auto image = SampleImage({.length = 6000, .version = 0x0104, .hwId = 9});
    const std::string bytes = PackageBytes(image);
    // Names are UTF-8 however the system spells file names (the windows pass
    // a chosen file on so): a Cyrillic one opens on Windows too.
    for (const char* name : {"fw.fenk", "FW.FENK", "fw.Fenk", "прошивка-1.4.fenk"}) {
        const PreparedImage prepared = Prepare(name, bytes + "surplus bytes are never read");
        ASSERT_TRUE(prepared.ok) << name << ": " << prepared.message;
        EXPECT_TRUE(prepared.fromPackage);
        EXPECT_EQ(prepared.message, "");
        EXPECT_EQ(prepared.image, image) << name;
        // The data follows a 12-byte header of signature, length and sum, so packageSum is the
        // word sum of the 6000 bytes from offset 12.
        EXPECT_EQ(prepared.packageSum, WordSum(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 12, 6000));
        // Info reads the device record out of the image; the test checks its device name, CPU
        // name, version and hwId.
        const DeviceRecord info = prepared.Info();
        EXPECT_EQ(DeviceText(info), "BRENVOLT");
        EXPECT_EQ(CpuText(info), "STM32F030C8T6");
        EXPECT_EQ(VersionText(info.ver), "1.4");
        EXPECT_EQ(info.hwId, 9u);
    }
}

// 32768 bytes is the largest length accepted; with 1069 bytes the last byte falls outside every
// four-byte word of the sum, and the package is still accepted.
TEST_F(PackageTest, LengthLimitsAndUncoveredTail) {
    // 32768 bytes pass every check here (the thread refuses what is above its
    // area later); a length that is no multiple of 4 leaves its tail to no sum.
    for (std::uint32_t length : {32768u, 1069u, 1068u}) {
        const PreparedImage prepared = Prepare("fw.fenk", PackageBytes(SampleImage({.length = length})));
        EXPECT_TRUE(prepared.ok) << length << ": " << prepared.message;
        EXPECT_EQ(prepared.image.size(), length);
    }
}

// Every bad package yields ok false, an empty image, and a message made of a prefix, the quoted
// path and an optional suffix.
TEST_F(PackageTest, BadPackagesAndTheirMessages) {
    const auto image = SampleImage({.length = 2048});
    const std::string good = PackageBytes(image);
    auto incomplete = SampleImage({.length = 2048, .complete = false});
    auto noMagic = image;
    noMagic[DeviceInfoOffset] = 0x00;
    // The sums are repaired through CorrCode, so only the magic is wrong.
    testsupport::PutWord(noMagic, CorrCodeOffset, 0);
    testsupport::PutWord(noMagic, CorrCodeOffset, 0u - WordSum(noMagic.data(), noMagic.size()));

    struct Case {
        const char* what;
        std::string bytes;
        std::string before;
        std::string after;
    };
    // Lengths 1023, 32769 and negative are bad data, while 2052 is a valid length that runs past
    // the 2048 bytes present. CutImage(1024) and CutImage(1064) balance their sums, so only the
    // missing or cut device record fails them.
    const std::vector<Case> cases = {
        {"too short for a signature", "FEN", "Не удалось прочитать сигнатуру из файла ", ""},
        {"wrong signature", PackageBytes(image, {.signature = "FENC"}), "Файл ",
         " не является обновлением Marrowick ..."},
        {"a HEX file named .fenk", testsupport::FirmwareHex(image), "Файл ",
         " не является обновлением Marrowick ..."},
        {"no length", "FENK\x00\x08", "Не удалось прочитать длину из файла ", ""},
        {"length 1023", PackageBytes(image, {.setLength = true, .length = 1023}), "Ошибочные данные в файле ", ""},
        {"length 32769", PackageBytes(image, {.setLength = true, .length = 32769}), "Ошибочные данные в файле ", ""},
        {"negative length", PackageBytes(image, {.setLength = true, .length = -2048}), "Ошибочные данные в файле ",
         ""},
        {"no sum", good.substr(0, 10), "Не удалось прочитать сумму из файла ", ""},
        {"data one byte short", good.substr(0, good.size() - 1), "Не удалось прочитать данные из файла ", ""},
        {"length beyond the data", PackageBytes(image, {.setLength = true, .length = 2052}),
         "Не удалось прочитать данные из файла ", ""},
        {"wrong stored sum", PackageBytes(image, {.setSum = true, .sum = 12345}), "Ошибка контрольной суммы файла ",
         ""},
        {"image words do not add up to 0", PackageBytes(incomplete), "Неправильная контрольная сумма файла ", ""},
        {"no device record", PackageBytes(noMagic), "Внимание! Файл ", " не является обновлением Marrowick ..."},
        // 1024 bytes pass the length test, but the record would lie past the image.
        {"1024 bytes hold no record", PackageBytes(CutImage(1024)), "Внимание! Файл ",
         " не является обновлением Marrowick ..."},
        {"record cut by the image end", PackageBytes(CutImage(1064)), "Внимание! Файл ",
         " не является обновлением Marrowick ..."},
    };
    for (const auto& c : cases) {
        const PreparedImage prepared = Prepare("bad.fenk", c.bytes);
        EXPECT_FALSE(prepared.ok) << c.what;
        EXPECT_TRUE(prepared.image.empty()) << c.what;
        EXPECT_EQ(prepared.message, c.before + Quoted(dir.file("bad.fenk")) + c.after) << c.what;
    }

    // A file that cannot be opened gets its own message.
    EXPECT_EQ(PrepareImage(dir.file("missing.fenk")).message,
              "Не удалось открыть файл " + Quoted(dir.file("missing.fenk")) + " для чтения ...");
}

// From a HEX file the image gets Size set to its length and CorrCode set so that its words add up
// to 0, with either line end.
TEST_F(PackageTest, HexImageIsCompleted) {
    // The linker's Size and CorrCode are junk; the updater fills them in.
    for (const char* lineEnd : {"\r\n", "\n"}) {
        const auto image = SampleImage({.length = 7000, .complete = false});
        const PreparedImage prepared = Prepare("fw.hex", testsupport::FirmwareHex(image, lineEnd));
        ASSERT_TRUE(prepared.ok) << prepared.message;
        EXPECT_FALSE(prepared.fromPackage);
        ASSERT_EQ(prepared.image.size(), 7000u);
        EXPECT_EQ(prepared.Info().size, 7000u);
        EXPECT_EQ(WordSum(prepared.image.data(), 7000), 0u);
        // Only the two completed fields differ from the file's bytes.
        auto expected = image;
        testsupport::PutWord(expected, SizeOffset, 7000);
        // The expected CorrCode is read back from the result, because its value is whatever
        // balances the sum.
        testsupport::PutWord(expected, CorrCodeOffset, WordAt(prepared.image, CorrCodeOffset));
        EXPECT_EQ(prepared.image, expected);
    }
}

// Lengths 1069 to 1072 are padded with 0xFF up to 1072, the next multiple of 4, and Size records
// the padded length.
TEST_F(PackageTest, HexImagePaddedToWholeWords) {
    for (std::uint32_t length : {1069u, 1070u, 1071u, 1072u}) {
        const auto image = SampleImage({.length = length, .complete = false});
        const PreparedImage prepared = Prepare("fw.hex", testsupport::FirmwareHex(image));
        ASSERT_TRUE(prepared.ok) << length << ": " << prepared.message;
        ASSERT_EQ(prepared.image.size(), 1072u) << length;
        EXPECT_EQ(prepared.Info().size, 1072u);
        EXPECT_EQ(WordSum(prepared.image.data(), 1072), 0u) << length;
        for (std::size_t i = length; i < 1072; ++i) EXPECT_EQ(prepared.image[i], 0xFF) << length;
    }
}

TEST_F(PackageTest, BadHexFilesAndTheirMessages) {
    const auto image = SampleImage({.length = 2000});
    auto noMagic = image;
    noMagic[DeviceInfoOffset + 3] = 0;
    // 4096 bytes at the flash start give only the boot area and no firmware after it.
    const std::string bootOnly = testsupport::HexText(std::vector<std::uint8_t>(4096, 0x20), FlashAddress);
    struct Case {
        const char* what;
        std::string text;
        std::string before;
        std::string after;
    };
    // Loader failures put the loader's reason on a line of its own after the message; images of
    // 1025 and 1067 bytes are too short for the device record, and a package read as HEX fails on
    // its first line.
    const std::vector<Case> cases = {
        // The loader's reason follows on its own line.
        {"load error", testsupport::FirmwareHex(image).substr(0, 500), "Не удалось прочитать из файла ",
         "\nСтрока 12 обрывается: нет шестнадцатеричной цифры"},
        {"data past the flash",
         testsupport::HexText(std::vector<std::uint8_t>(16, 1), FlashAddress + 0x9000),
         "Не удалось прочитать из файла ",
         "\nАдрес 0x08009000 в строке 2 за пределами области 32 КБ (0x08000000-0x08007FFF)"},
        {"boot loader only", bootOnly, "Мало данных в файле: ", ""},
        // Too short to hold the device record it must carry.
        {"1025 bytes", testsupport::FirmwareHex(SampleImage({.length = 1025})), "Мало данных в файле: ", ""},
        {"1067 bytes", testsupport::FirmwareHex(SampleImage({.length = 1067})), "Мало данных в файле: ", ""},
        {"no device record", testsupport::FirmwareHex(noMagic), "Внимание! Файл ",
         " не является обновлением Marrowick ..."},
        {"a package named .hex", PackageBytes(image), "Не удалось прочитать из файла ",
         "\nСтрока 1 не начинается с ':'"},
    };
    for (const auto& c : cases) {
        const PreparedImage prepared = Prepare("bad.hex", c.text);
        EXPECT_FALSE(prepared.ok) << c.what;
        EXPECT_EQ(prepared.message, c.before + Quoted(dir.file("bad.hex")) + c.after) << c.what;
    }
    // A missing HEX file is reported through the loader's no-file text.
    EXPECT_EQ(PrepareImage(dir.file("none.hex")).message,
              "Не удалось прочитать из файла " + Quoted(dir.file("none.hex")) + "\nНе найден файл");
    // Any name but .fenk is read as HEX.
    EXPECT_TRUE(Prepare("firmware.txt", testsupport::FirmwareHex(image)).ok);
    EXPECT_TRUE(Prepare("fenk", testsupport::FirmwareHex(image)).ok);
}

// A plain image is padded from 3001 to 3004 bytes and completed like a HEX image, 28672 bytes is
// accepted, and 28673 is bad data.
TEST_F(PackageTest, PlainImages) {
    const auto image = SampleImage({.length = 3001, .complete = false});
    dir.write("fw.bin", std::string(image.begin(), image.end()));
    const PreparedImage prepared = PreparePlainImage(dir.file("fw.bin"));
    ASSERT_TRUE(prepared.ok) << prepared.message;
    EXPECT_EQ(prepared.image.size(), 3004u);
    EXPECT_EQ(prepared.Info().size, 3004u);
    EXPECT_EQ(WordSum(prepared.image.data(), 3004), 0u);

    const auto full = SampleImage({.length = 28672});
    dir.write("full.bin", std::string(full.begin(), full.end()));
    EXPECT_TRUE(PreparePlainImage(dir.file("full.bin")).ok);

    // Too short or empty input gives too little data, and 2000 bytes of 0xFF hold no device
    // record.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {std::string(28673, '\xFF'), "Ошибочные данные в файле "},
        {std::string(image.begin(), image.begin() + 1067), "Мало данных в файле: "},
        {"", "Мало данных в файле: "},
        {std::string(2000, '\xFF'), "Внимание! Файл "},
    };
    for (const auto& [bytes, before] : bad) {
        dir.write("bad.bin", bytes);
        const PreparedImage failed = PreparePlainImage(dir.file("bad.bin"));
        EXPECT_FALSE(failed.ok) << bytes.size();
        // rfind at position 0 checks only that the message starts with the prefix and the quoted
        // path.
        EXPECT_EQ(failed.message.rfind(before + Quoted(dir.file("bad.bin")), 0), 0u) << failed.message;
    }
    EXPECT_EQ(PreparePlainImage(dir.file("none.bin")).message,
              "Не удалось открыть файл " + Quoted(dir.file("none.bin")) + " для чтения ...");
}

// A failed CompleteImage leaves the bytes untouched.
TEST(CompleteImageTest, RefusesAnImageWithoutRoomForItsRecord) {
    std::vector<std::uint8_t> image(1067, 0x11);
    EXPECT_FALSE(CompleteImage(image));
    EXPECT_EQ(image, std::vector<std::uint8_t>(1067, 0x11));
}

// ImageForBootLoader keeps the length, and scrambling the result again with DeviceSeed restores
// the image, so for this seed Scramble undoes itself.
TEST(BootLoaderImageTest, ScrambledWithTheDeviceSeed) {
    const auto image = SampleImage({.length = 1500});
    std::vector<std::uint8_t> wire = ImageForBootLoader(image);
    ASSERT_EQ(wire.size(), image.size());
    EXPECT_NE(wire, image);
    Scramble(wire.data(), wire.size(), protocol::DeviceSeed);
    EXPECT_EQ(wire, image);
}

// BuildPackage produces the same bytes as the test's PackageBytes and reads back through
// PrepareImage; it keeps the package length limits of 1024 to 32768 bytes.
TEST_F(PackageTest, BuiltPackagesReadBack) {
    const auto image = SampleImage({.length = 5001});
    std::vector<std::uint8_t> package;
    ASSERT_TRUE(BuildPackage(image, package));
    EXPECT_EQ(std::string(package.begin(), package.end()), PackageBytes(image));
    const PreparedImage prepared = Prepare("built.fenk", std::string(package.begin(), package.end()));
    ASSERT_TRUE(prepared.ok) << prepared.message;
    EXPECT_EQ(prepared.image, image);

    EXPECT_FALSE(BuildPackage(std::vector<std::uint8_t>(1023), package));
    // A refused build leaves the output vector empty.
    EXPECT_TRUE(package.empty());
    EXPECT_FALSE(BuildPackage(std::vector<std::uint8_t>(32769), package));
    EXPECT_TRUE(BuildPackage(std::vector<std::uint8_t>(32768), package));
}

}  // namespace
