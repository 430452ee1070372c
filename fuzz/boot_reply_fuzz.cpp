// The updater's boot-loader reply checks on any bytes: the first byte picks
// the command whose reply the rest is taken for. A reply is accepted only
// with its mark, its command letter and bytes that add up to 0, and what is
// taken from it comes from the right bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "protocol/boot_frames.h"
#include "support/boot_sum.h"

namespace {

using namespace protocol;

// The reply as the link hands it over: a buffer of the expected length,
// filled with what arrived (zeros after a short read).
template <std::size_t N>
void Fill(std::uint8_t (&reply)[N], const std::vector<std::uint8_t>& bytes) {
    std::memset(reply, 0, N);
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), reply);
}

bool Framed(const std::uint8_t* reply, std::size_t n, std::uint8_t command) {
    return n >= 3 && reply[0] == kBootReplyMark && reply[1] == command && testsupport::BootSum(reply, n) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr std::uint8_t kCommands[] = {'A', 'M', 'F', 'S', 'R'};
    const std::uint8_t command = kCommands[data[0] % sizeof kCommands];
    // Exactly the bytes that came, on the heap: a read past them is caught.
    const std::vector<std::uint8_t> bytes(data + 1, data + size);

    fuzz::Check(CheckReply(bytes.data(), bytes.size(), command) == Framed(bytes.data(), bytes.size(), command),
                "CheckReply is wrong");
    fuzz::Check(!CheckReply(nullptr, bytes.size(), command), "a missing reply accepted");

    switch (command) {
        case 'M': {
            std::uint8_t reply[kIdentifyReplyLength];
            Fill(reply, bytes);
            DeviceRecord info{};
            std::memset(&info, 0xA5, sizeof info);
            const bool ok = ParseIdentifyReply(reply, info);
            fuzz::Check(ok == Framed(reply, sizeof reply, 'M'), "an identify reply judged wrongly");
            if (ok) fuzz::Check(std::memcmp(&info, reply + 5, sizeof info) == 0, "the device record from the wrong bytes");
            break;
        }
        case 'F': {
            std::uint8_t reply[kWriteBlockReplyLength];
            Fill(reply, bytes);
            fuzz::Check(ParseWriteBlockReply(reply) == (Framed(reply, sizeof reply, 'F') && reply[4] != 0),
                        "a block write reply judged wrongly");
            break;
        }
        case 'S': {
            std::uint8_t reply[kAppSumReplyLength];
            Fill(reply, bytes);
            std::int32_t sum = 0x5A5A5A5A;
            const bool ok = ParseAppSumReply(reply, sum);
            fuzz::Check(ok == Framed(reply, sizeof reply, 'S'), "a checksum reply judged wrongly");
            std::uint32_t expected = 0;
            for (int i = 3; i >= 0; --i) expected = expected << 8 | reply[2 + i];
            fuzz::Check(!ok || static_cast<std::uint32_t>(sum) == expected, "the checksum from the wrong bytes");
            fuzz::Check(ok || sum == 0x5A5A5A5A, "a refused reply changed the checksum");
            break;
        }
        default: {
            std::uint8_t reply[kSimpleReplyLength];
            Fill(reply, bytes);
            fuzz::Check(CheckReply(reply, sizeof reply, command) == Framed(reply, sizeof reply, command),
                        "a short reply judged wrongly");
            break;
        }
    }
    return 0;
}
