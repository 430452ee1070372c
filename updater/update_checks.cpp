/*
 * Builds the questions to ask the user before an update image is written: one when the image's
 * HwId differs from the installed firmware's, and one when its version is older.
 */
#include "updater/update_checks.h"

namespace updater {

std::vector<UpdateQuestion> UpdateQuestions(const DEVICE_INFO& installed, bool installedKnown,
                                            const DEVICE_INFO& image, const std::string& path) {
    std::vector<UpdateQuestion> questions;
    // With the installed record unknown or failing HasValidMagic there is nothing to compare the
    // image with, so the list stays empty.
    if (!installedKnown || !HasValidMagic(installed)) return questions;
    if (image.HwId != installed.HwId) {
        questions.push_back({UpdateQuestion::Kind::kOtherBoard,
                             "Файл \"" + path + "\" содержит обновление для другой версии платы (" +
                                 std::to_string(image.HwId) +
                                 ")! После обновления устройство будет неработоспособно !\n Хотите продолжить?"});
    }
    // Versions compare as unsigned 16-bit numbers: major in the high byte.
    if (image.Ver < installed.Ver) {
        questions.push_back({UpdateQuestion::Kind::kOlderVersion, "Действительно записать обновление версии " +
                                                                       VersionText(image.Ver) + " вместо " +
                                                                       VersionText(installed.Ver) + " ?"});
    }
    // Empty, one or both questions, with the board question always ahead of the version question.
    return questions;
}

}  // namespace updater
