// The stand-in controller's request side on any byte stream: the first byte
// picks the power-up (application or boot loader), the rest is cut into
// pieces that arrive with pauses between them (each piece starts with its
// length and the pause before it); the framer cuts requests out of the
// stream, the Modbus slave and the boot loader answer them. Nothing reads or
// holds more than its bounds, and every reply is a whole, intact frame: from
// the address asked, or for the command letter asked.
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "protocol/modbus_frames.h"
#include "sim/boot_loader.h"
#include "sim/controller.h"
#include "sim/flash_memory.h"
#include "sim/modbus_slave.h"
#include "sim/request_framer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::uint32_t now = 1000;
    sim::Controller controller([&now] { return now; });
    sim::FlashMemory flash;
    flash.Install(sim::DefaultApplicationImage());
    sim::BootLoader bootLoader(controller, flash);
    bootLoader.PowerUp((data[0] & 1) != 0);
    sim::ModbusSlave slave(controller);
    sim::RequestFramer framer;
    ++data;
    --size;

    std::vector<std::uint8_t> request;
    std::uint8_t reply[protocol::kMaxReplyLength];
    std::uint8_t bootReply[sim::kBootMaxReply];
    auto serve = [&] {
        // Every pass takes a request out or ends: bounded by the bytes held.
        for (std::size_t pass = 0; pass <= sim::RequestFramer::kMaxBuffered; ++pass) {
            sim::FrameKind kind;
            if (!framer.Next(request, now, kind)) return;
            fuzz::Check(request.size() >= 2 && request.size() <= sim::RequestFramer::kMaxFrame,
                        "a request of impossible length");
            if (kind == sim::FrameKind::kBootLoader) {
                const std::size_t n = bootLoader.Handle(request, std::span<std::uint8_t, sim::kBootMaxReply>(bootReply));
                fuzz::Check(n <= sim::kBootMaxReply, "a boot-loader reply longer than its buffer");
                if (n == 0) continue;
                fuzz::Check(n >= 3 && bootReply[0] == sim::kBootReplyMark && bootReply[1] == request[1],
                            "a boot-loader reply for another command");
                fuzz::Check(sim::BootSum(std::span(bootReply, n)) == 0, "a boot-loader reply that does not add up");
                continue;
            }
            const std::uint8_t address = controller.Address();
            const std::size_t n = slave.Handle(request, std::span<std::uint8_t, protocol::kMaxReplyLength>(reply));
            fuzz::Check(n <= protocol::kMaxReplyLength, "a reply longer than its buffer");
            if (n == 0) continue;
            fuzz::Check(protocol::HasValidCRC(std::span(reply, n)), "a reply with a broken CRC");
            fuzz::Check(reply[0] == request[0] && request[0] == address, "a reply for another slave");
            fuzz::Check(reply[1] == request[1] || reply[1] == (request[1] | 0x80), "a reply for another function");
        }
        fuzz::Fail("the framer keeps giving requests");
    };

    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = data[at];
        now += data[at + 1];  // pauses of 0..255 ms: some settle a frame, some not
        at += 2;
        const std::size_t n = length < size - at ? length : size - at;
        framer.Feed(std::span(data + at, n), now);
        at += n;
        fuzz::Check(framer.Buffered() <= sim::RequestFramer::kMaxBuffered, "the framer holds too much");
        const int wait = framer.MsUntilSilence(now);
        fuzz::Check(wait >= -1 && wait <= static_cast<int>(sim::RequestFramer::kDefaultSilenceMs), "a silence wait out of range");
        serve();
    }
    now += sim::RequestFramer::kDefaultSilenceMs;
    serve();
    fuzz::Check(framer.Buffered() == 0, "bytes left that silence never settles");
    return 0;
}
