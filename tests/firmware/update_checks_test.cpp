// The board and version questions asked before an update: when each is
// asked, in which order, and their exact texts.
#include "firmware/update_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace firmware;
using namespace protocol;

namespace {

// Builds a record with only the magic, board id and version set and the rest zeroed by `{}`. The
// magic defaults to the valid DeviceInfoMagic, so only the row that tests an invalid record passes
// a third argument.
DeviceRecord Record(std::uint32_t hwId, std::uint16_t ver, std::uint32_t magic = DeviceInfoMagic) {
    DeviceRecord info{};
    info.magic = magic;
    info.hwId = hwId;
    info.ver = ver;
    return info;
}

// The path has non-ASCII letters and a space, so the expected texts show the path is put into the
// question unchanged between quotes.
const std::string kPath = "/home/tech/Прошивки/brenvolt 2.fenk";

// The board id arrives as decimal text from the caller; the 4294967295 row shows the full unsigned
// 32-bit range printed without a sign.
std::string BoardText(const std::string& hwId) {
    return "Файл \"" + kPath + "\" содержит обновление для другой версии платы (" + hwId +
           ")! После обновления устройство будет неработоспособно !\n Хотите продолжить?";
}

// The image's version comes first and the installed one second, both as major.minor text.
std::string VersionQuestion(const std::string& image, const std::string& installed) {
    return "Действительно записать обновление версии " + image + " вместо " + installed + " ?";
}

TEST(UpdateQuestionsTest, AskedOnlyAgainstAValidReportedRecord) {
    using K = UpdateQuestion::Kind;
    // `known` is whether the device reported a record at all. `expected` lists the questions in
    // the order they must be asked.
    struct Case {
        const char* name;
        DeviceRecord installed;
        bool known;
        DeviceRecord image;
        std::vector<UpdateQuestion> expected;
    };
    // The versions read as high byte major and low byte minor, each in decimal: 0x0206 is "2.6",
    // 0x01FF is "1.255" and 0x0A00 is "10.0".
    const std::vector<Case> cases = {
        {"nothing reported", Record(7, 0x0300), false, Record(8, 0x0100), {}},
        {"reported record without Magic", Record(7, 0x0300, 0xFFFFFFFF), true, Record(8, 0x0100), {}},
        {"same board, same version", Record(7, 0x0205), true, Record(7, 0x0205), {}},
        {"same board, newer", Record(7, 0x0205), true, Record(7, 0x0206), {}},
        {"same board, one minor lower", Record(7, 0x0206), true, Record(7, 0x0205),
         {{K::kOlderVersion, VersionQuestion("2.5", "2.6")}}},
        // 1.255 is older than 2.0: the version is one 16-bit number, not two bytes.
        {"higher minor of a lower major", Record(7, 0x0200), true, Record(7, 0x01FF),
         {{K::kOlderVersion, VersionQuestion("1.255", "2.0")}}},
        {"lower minor of a higher major", Record(7, 0x01FF), true, Record(7, 0x0200), {}},
        {"other board, same version", Record(7, 0x0205), true, Record(9, 0x0205), {{K::kOtherBoard, BoardText("9")}}},
        {"other board and older: board first", Record(7, 0x0A00), true, Record(4294967295u, 0x0901),
         {{K::kOtherBoard, BoardText("4294967295")}, {K::kOlderVersion, VersionQuestion("9.1", "10.0")}}},
    };
    // The whole vector is compared, so an extra, missing or reordered question fails the row.
    for (const Case& c : cases)
        EXPECT_EQ(UpdateQuestions(c.installed, c.known, c.image, kPath), c.expected) << c.name;
}

}  // namespace

namespace {

// The size check made before anything is asked: the application area's
// limit, and a last block the boot loader would refuse.
TEST(ImageFitTest, SizeAgainstTheAreaAndTheLastBlock) {
    // 27648 is the largest length accepted. 1025 and 1155 end 1 and 3 bytes past 1024 and 1152 and
    // are refused, while 1028 and 1156, 4 bytes past, pass. An empty text means the image fits.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {1024, ""},
        {1028, ""},
        {27648, ""},
        {27649, "Образ ПО занимает 27649 байт, а в контроллер помещается не более 27648 байт"},
        {32768, "Образ ПО занимает 32768 байт, а в контроллер помещается не более 27648 байт"},
        {1025, "Образ ПО длиной 1025 байт кончается блоком короче 4 байт, такой блок загрузчик не принимает"},
        {1155, "Образ ПО длиной 1155 байт кончается блоком короче 4 байт, такой блок загрузчик не принимает"},
        {1156, ""},
    };
    for (const auto& [length, error] : cases) EXPECT_EQ(firmware::ImageFitError(length), error) << length;
    // The message wraps the same error in a heading and the file name, and is empty when the
    // length fits, as the 4096 call shows.
    EXPECT_EQ(firmware::ImageFitMessage("/tmp/fw.fenk", 27649),
              "Не удалось обновить ПО ...\nОбраз ПО занимает 27649 байт, а в контроллер помещается не более 27648 "
              "байт (файл \"/tmp/fw.fenk\").");
    EXPECT_EQ(firmware::ImageFitMessage("/tmp/fw.fenk", 4096), "");
}

}  // namespace
