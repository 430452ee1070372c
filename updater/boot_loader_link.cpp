// Boot-loader commands over a held link, with the frames of protocol/boot_frames.h.
#include "updater/boot_loader_link.h"

#include <algorithm>

#include "protocol/boot_frames.h"
#include "transport/device_link.h"

namespace updater {

namespace {

// Sends `request` and sorts what came back. A reply that came whole is
// judged by `sound`; a short one leaves its bytes waiting on the link, and a
// silent line leaves none, which tells garbage from silence.
template <std::size_t N, std::size_t M, typename Sound>
BootReply Ask(DeviceLink& link, const std::uint8_t (&request)[N], std::uint8_t (&reply)[M], Sound sound) {
    std::fill(std::begin(reply), std::end(reply), std::uint8_t{0});
    if (link.Exchange(request, N, reply, M, 0)) return sound() ? BootReply::kGood : BootReply::kGarbled;
    std::uint32_t waiting = 0;
    if (link.IsOpen() && link.Available(waiting) && waiting > 0) return BootReply::kGarbled;
    return BootReply::kNone;
}

}  // namespace

BootReply PingBootLoader(DeviceLink& link) {
    std::uint8_t request[protocol::kSimpleRequestLength];
    protocol::BuildSimpleRequest('A', request);
    std::uint8_t reply[protocol::kSimpleReplyLength];
    return Ask(link, request, reply, [&] { return protocol::CheckReply(reply, sizeof reply, 'A'); });
}

BootReply ReadBootRecord(DeviceLink& link, protocol::DeviceRecord& record) {
    std::uint8_t request[protocol::kIdentifyRequestLength];
    protocol::BuildIdentifyRequest(request);
    std::uint8_t reply[protocol::kIdentifyReplyLength];
    return Ask(link, request, reply, [&] { return protocol::ParseIdentifyReply(reply, record); });
}

BootReply WriteBootBlock(DeviceLink& link, std::uint32_t address, const std::uint8_t* data, std::uint32_t n,
                         bool& refused) {
    refused = false;
    std::uint8_t request[protocol::kWriteBlockRequestLength];
    if (!protocol::BuildWriteBlockRequest(address, data, n, request)) {
        refused = true;
        return BootReply::kNone;
    }
    std::uint8_t reply[protocol::kWriteBlockReplyLength];
    const BootReply result = Ask(link, request, reply, [&] { return protocol::CheckReply(reply, sizeof reply, 'F'); });
    // A sound reply whose status is 0: the boot loader did not program it.
    if (result == BootReply::kGood && !protocol::ParseWriteBlockReply(reply)) {
        refused = true;
        return BootReply::kGarbled;
    }
    return result;
}

BootReply ReadApplicationSum(DeviceLink& link, std::int32_t& sum) {
    std::uint8_t request[protocol::kSimpleRequestLength];
    protocol::BuildSimpleRequest('S', request);
    std::uint8_t reply[protocol::kAppSumReplyLength];
    return Ask(link, request, reply, [&] { return protocol::ParseAppSumReply(reply, sum); });
}

BootReply StartApplication(DeviceLink& link) {
    std::uint8_t request[protocol::kSimpleRequestLength];
    protocol::BuildSimpleRequest('R', request);
    std::uint8_t reply[protocol::kSimpleReplyLength];
    return Ask(link, request, reply, [&] { return protocol::CheckReply(reply, sizeof reply, 'R'); });
}

std::string BootReplyText(BootReply reply) {
    switch (reply) {
        case BootReply::kGood: return "";
        case BootReply::kGarbled: return "a garbled reply";
        case BootReply::kNone: return "no reply";
    }
    return "";
}

}  // namespace updater
