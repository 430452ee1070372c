// The questions asked before an update is written when the file does not fit
// the controller: another board, or an older version than the one installed.
// One pure function, so the updater window and the command-line client ask
// exactly the same things with the same texts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/device_record.h"

namespace firmware {

// The caption of the confirmation dialog for every question.
inline constexpr char kUpdateQuestionCaption[] = "Внимание";

struct UpdateQuestion {
    enum class Kind {
        kOtherBoard,    // the image's HwId differs from the installed one
        kOlderVersion,  // the image's Ver is below the installed one
    };
    Kind kind;
    std::string text;  // the confirmation text, UTF-8
    bool operator==(const UpdateQuestion&) const = default;
};

// The questions to ask, in the order they are asked; each must be confirmed
// before the update goes ahead. `installedKnown` says whether a boot loader
// has reported a record; only a reported record with a valid Magic is held
// against the image, so without one nothing is asked. `path` is the file as
// the user chose it.
std::vector<UpdateQuestion> UpdateQuestions(const protocol::DeviceRecord& installed, bool installedKnown,
                                            const protocol::DeviceRecord& image, const std::string& path);

// Why an image of `length` bytes cannot be written (its size against the
// application area, or a last block shorter than the boot loader takes), as a
// sentence without a full stop; empty when it can. Checked before anything is
// asked or connected, and again by the thread before it writes.
std::string ImageFitError(std::uint32_t length);
// The message for an image from `path` that cannot be written, as the window
// and the command line give it before they ask or connect; empty when it fits.
std::string ImageFitMessage(const std::string& path, std::uint32_t length);

}  // namespace firmware
