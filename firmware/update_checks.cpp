/*
 * Decides what to ask the user before an update and whether an image can be written at all.
 * UpdateQuestions compares the image's record with the one the boot loader reported and returns
 * zero, one or two questions, the board question before the version question. ImageFitError checks
 * a length against the application area and the boot loader's block sizes, and ImageFitMessage
 * wraps that reason in the full error text.
 */
#include "firmware/update_checks.h"

#include "protocol/boot_frames.h"
#include "firmware/package.h"

namespace firmware {

std::vector<UpdateQuestion> UpdateQuestions(const protocol::DeviceRecord& installed, bool installedKnown,
                                            const protocol::DeviceRecord& image, const std::string& path) {
    std::vector<UpdateQuestion> questions;
    // With no reported record, or one whose Magic is invalid, nothing is compared and the list
    // stays empty, so the update goes ahead without questions.
    if (!installedKnown || !protocol::HasValidMagic(installed)) return questions;
    if (image.hwId != installed.hwId) {
        questions.push_back({UpdateQuestion::Kind::kOtherBoard,
                             "Файл \"" + path + "\" содержит обновление для другой версии платы (" +
                                 std::to_string(image.hwId) +
                                 ")! После обновления устройство будет неработоспособно !\n Хотите продолжить?"});
    }
    // Versions compare as unsigned 16-bit numbers: major in the high byte.
    if (image.ver < installed.ver) {
        questions.push_back({UpdateQuestion::Kind::kOlderVersion, "Действительно записать обновление версии " +
                                                                       protocol::VersionText(image.ver) + " вместо " +
                                                                       protocol::VersionText(installed.ver) + " ?"});
    }
    return questions;
}

std::string ImageFitError(std::uint32_t length) {
    // Example: 27648 bytes pass this test and 27649 fail it.
    if (length > ApplicationAreaSize)
        return "Образ ПО занимает " + std::to_string(length) + " байт, а в контроллер помещается не более " +
               std::to_string(ApplicationAreaSize) + " байт";
    // A length that is a whole number of kMaxBlock blocks passes; otherwise the last block holds
    // length % kMaxBlock bytes and must hold at least kMinBlock.
    if (length % protocol::kMaxBlock != 0 && length % protocol::kMaxBlock < protocol::kMinBlock)
        return "Образ ПО длиной " + std::to_string(length) + " байт кончается блоком короче " +
               std::to_string(protocol::kMinBlock) + " байт, такой блок загрузчик не принимает";
    return {};
}

std::string ImageFitMessage(const std::string& path, std::uint32_t length) {
    const std::string error = ImageFitError(length);
    if (error.empty()) return {};
    return "Не удалось обновить ПО ...\n" + error + " (файл \"" + path + "\").";
}

}  // namespace firmware
