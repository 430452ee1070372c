// The stand-in controller's boot loader: one whole boot-loader request in,
// the reply (or silence) out, acting on the flash and on the controller's
// mode. No I/O and no waiting.
//
// Frames: a request starts with '@' (0x40) and its command letter, a reply
// with '$' (0x24) and the same letter; the last byte makes all bytes of the
// frame add up to 0 modulo 256; numbers are little-endian; an address field
// holds the low 16 bits of a flash address in 0x08000000..0x0800FFFF.
//
//   A ping          request 3 bytes           reply 3: $ A sum
//   M read flash    request 6: @ M adr(2) n   reply 134: $ M adr(2) status data(128) sum
//   F write block   request 134: @ F adr(2) n data(128) sum
//                                             reply 6: $ F adr(2) status sum
//   S app checksum  request 3                 reply 7: $ S value(4) sum
//   R start app     request 3                 reply 3: $ R sum
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

class Controller;
class FlashMemory;

inline constexpr std::uint8_t kBootRequestMark = 0x40;
inline constexpr std::uint8_t kBootReplyMark = 0x24;
inline constexpr std::size_t kBootMaxRequest = 134;
inline constexpr std::size_t kBootMaxReply = 134;
// The most a read or a write block carries.
inline constexpr std::size_t kBootBlock = 128;
// A shorter block is refused: the flash is programmed a word at a time.
inline constexpr std::size_t kBootMinWrite = 4;

// The length of a request with this command letter; 0 for a letter the boot
// loader does not know.
std::size_t BootRequestLength(std::uint8_t command);

// The 8-bit sum of `bytes`: 0 for a whole, intact frame.
std::uint8_t BootSum(std::span<const std::uint8_t> bytes);

// Behaviour chosen where the device's own is not known:
// - Reads (M) take 1..128 bytes inside the application area and answer
//   status 1; any other read answers status 0 and 0xFF data. The reply
//   always carries 128 data bytes; those beyond the asked length are 0xFF.
// - A write (F) of 4..128 bytes inside the application area is descrambled
//   with the key stream from DeviceSeed at the block's offset from the
//   application start (the image is scrambled as one piece, so block k of a
//   128-byte update starts at key byte 128 k) and programmed; status 1. A
//   write to the application's first address begins an update: the whole
//   area is erased first, so an update broken off never leaves the old
//   application looking intact. Anything else is refused with status 0 and
//   changes nothing.
// - S answers FlashMemory::AppSum: 0 intact, 0xFFFFFFFF for none.
// - R starts only an intact application: it answers, then the Modbus side
//   serves with `SoftVersion` and `SoftCS` from the installed record. With no
//   intact application it stays silent, so the updater reports the start as
//   failed instead of claiming a start that did not happen.
// - While the application runs, the boot loader answers nothing.
class BootLoader {
public:
    BootLoader(Controller& controller, FlashMemory& flash) : controller_(controller), flash_(flash) {}

    // Carries out `request` (a whole frame, check byte included) and writes
    // the reply into `reply`; returns its length, 0 for no reply. Silent for
    // a frame with a wrong length, mark or sum, and in application mode.
    std::size_t Handle(std::span<const std::uint8_t> request, std::span<std::uint8_t, kBootMaxReply> reply);

    // Power-up: the application runs when it is intact, unless the boot
    // loader is asked to stay (the --boot start); otherwise the boot loader
    // takes the line.
    void PowerUp(bool stayInBootLoader);

    // A controller whose flash no longer programs: every block write is
    // answered "refused" (status 0) and nothing is written. Tests put it on
    // one controller of a line to fail an update there alone.
    void SetRefuseWrites(bool refuse) { refuseWrites_ = refuse; }

private:
    void StartApplication();

    Controller& controller_;
    FlashMemory& flash_;
    bool refuseWrites_ = false;
};

}  // namespace sim
