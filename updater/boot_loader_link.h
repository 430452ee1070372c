// One boot-loader command at a time over a link the caller holds: each sends
// its frame, checks the reply and says whether it came good, garbled or not
// at all. The update of a controller on a shared line is built from them.
#pragma once
#include <cstdint>
#include <string>

#include "protocol/device_record.h"

class DeviceLink;

namespace updater {

// What came back for one boot-loader request.
enum class BootReply {
    kGood,     // a whole reply that passed its checks
    kGarbled,  // bytes came, but no reply that passes its checks: noise, or
               // two boot loaders answering at once
    kNone,     // silence
};

// Ping ('A').
BootReply PingBootLoader(DeviceLink& link);
// The installed firmware's device record ('M' at the record's address).
BootReply ReadBootRecord(DeviceLink& link, protocol::DeviceRecord& record);
// Writes `n` (4..128) bytes of a scrambled image at `address` ('F'); kGood
// only when the boot loader confirmed it. `refused` is set when a sound reply
// said "not written".
BootReply WriteBootBlock(DeviceLink& link, std::uint32_t address, const std::uint8_t* data, std::uint32_t n,
                         bool& refused);
// The application checksum ('S'): 0 for an intact application.
BootReply ReadApplicationSum(DeviceLink& link, std::int32_t& sum);
// StartApp ('R'): the boot loader starts an intact application.
BootReply StartApplication(DeviceLink& link);

// "no reply", "a garbled reply", "" for kGood: for the texts of failures.
std::string BootReplyText(BootReply reply);

}  // namespace updater
