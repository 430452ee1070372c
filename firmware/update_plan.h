// The steps before an update is written, the same for the updater window and
// the command line: the image prepared from the chosen file and checked
// against the application area, the questions to put to the user, and the
// image as the boot loader takes it. Each caller asks in its own way.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/package.h"
#include "firmware/update_checks.h"
#include "protocol/device_record.h"

namespace firmware {

struct UpdatePlan {
    // The file as the user chose it; messages and questions name it so.
    std::string path;
    // Why the update cannot go ahead (the preparation failed or the image
    // does not fit), as the error box says it; empty when it can.
    std::string error;
    PreparedImage prepared;
    // The image as it goes on the wire: scrambled for the boot loader.
    // Empty unless Ok().
    std::vector<std::uint8_t> wire;

    bool Ok() const { return error.empty(); }
    // The image's device record.
    protocol::DeviceRecord ImageInfo() const { return prepared.Info(); }
    // What to ask before the write, in order, against the record a boot
    // loader reported (`installedKnown` false when none did); every one must
    // be confirmed.
    std::vector<UpdateQuestion> Questions(const protocol::DeviceRecord& installed, bool installedKnown) const;
    // The message when the thread does not take the update.
    std::string NotStartedMessage() const;
};

// Reads and checks the file; nothing touches the line. An image that can
// never be written is refused here, before anything is asked or connected.
UpdatePlan PlanUpdate(const std::string& path);

}  // namespace firmware
